#include "convert/uConvertor.h"

#include "platform/SysUtils.h"

namespace ulvar {

IPtr<IConvertor> Convertor;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Counts the evaluations of expression lists running on this thread, one inside another.
thread_local int evaluationDepth = 0;

struct TDepthGuard {
  TDepthGuard() { ++evaluationDepth; }
  ~TDepthGuard() { --evaluationDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

}  // namespace

TConvertor::TConvertor(const std::string& name, TConvertorFunction function, void* tag)
    : FunctionName(name), Tag(tag) {
  Evaluator = function ? function : MakeMethod<&TConvertor::EvaluateList>(this);
  DefaultEvaluator = MakeMethod<&TConvertor::CharCodeEvaluator>(this);
}

IPtr<IConvertor> TConvertor::Create(const std::string& name, TConvertorFunction function, void* tag) {
  return IPtr<IConvertor>(new TConvertor(name, function, tag));
}

bool TConvertor::Evaluate(const std::string& argument, std::string& result) {
  result.clear();
  return Evaluator(argument, result);
}

void TConvertor::RegisterFunction(const std::string& name, void* tag, TConvertorFunction function) {
  if (!function) return;
  IPtr<IConvertor> child = Create(name, function, tag);
  AddFunction(child.Get());
}

void TConvertor::AddFunction(IUnknown* item) {
  if (item == nullptr) return;
  TFunctionEntry entry{IPtr<IUnknown>(item), QueryAs<IConvertor>(item), false, {}};
  // A convertor of this class keeps the name it was made with; another may answer as it likes.
  if (auto* own = dynamic_cast<TConvertor*>(entry.Convertor.Get())) {
    entry.OwnClass = true;
    entry.Name = own->FunctionName;
  }
  Functions.push_back(std::move(entry));
}

IPtr<IConvertor> TConvertor::GetFunction(int32_t index) {
  if (index < 0 || index >= GetFunctionCount())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return Functions[static_cast<size_t>(index)].Convertor;
}

bool TConvertor::EvaluateList(const std::string& argument, std::string& result) {
  result.clear();
  if (evaluationDepth >= kMaxEvaluationDepth) return false;
  TDepthGuard guard;
  bool ok = true;
  std::string_view rest = argument;
  std::string_view item;
  std::string text;
  while (SplitFirstItem(rest, item, rest)) {
    if (EvaluateItem(item, text)) {
      result += text;
    } else {
      ok = false;
    }
  }
  return ok;
}

bool TConvertor::EvaluateItem(std::string_view item, std::string& result) {
  size_t i = 0;
  while (i < item.size() && IsBlank(item[i])) ++i;
  size_t nameStart = i;
  while (i < item.size() && IsNameChar(item[i])) ++i;
  std::string_view name = item.substr(nameStart, i - nameStart);
  while (i < item.size() && IsBlank(item[i])) ++i;
  std::string_view rest = item.substr(i);

  bool isCall = true;
  std::string_view argument;
  if (rest.empty()) {
    argument = {};
  } else if (rest[0] == '.') {
    argument = rest.substr(1);
  } else if (size_t close = rest.find(')'); rest[0] == '(' && close != std::string_view::npos) {
    argument = rest.substr(1, close - 1);
    for (size_t j = close + 1; j < rest.size(); ++j)
      if (!IsBlank(rest[j])) isCall = false;
  } else {
    isCall = false;
  }

  bool called = false;
  bool ok = false;
  result.clear();
  if (isCall) {
    std::string argumentText(argument);
    // By index: a function may register further functions while it runs. Only the one called is
    // held: a record of a thousand devices asks every child its name many times over.
    for (size_t k = 0; k < Functions.size(); ++k) {
      const TFunctionEntry& entry = Functions[k];
      IConvertor* candidate = entry.Convertor.Get();
      if (candidate == nullptr) continue;
      if (entry.OwnClass ? entry.Name != name : candidate->GetFunctionName() != name) continue;
      IPtr<IConvertor> child(candidate);
      called = true;
      ok = child->Evaluate(argumentText, result);
      if (ok) return true;
    }
  }
  if (DefaultEvaluator) {
    called = true;
    result.clear();
    ok = DefaultEvaluator(std::string(item), result);
  }
  return called && ok;
}

bool TConvertor::CharCodeEvaluator(const std::string& text, std::string& result) {
  std::string number = Trim(text);
  bool hexadecimal = false;
  if (!number.empty() && number[0] == '$') {
    number.erase(0, 1);
    hexadecimal = true;
  }
  if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
    number.erase(0, 2);
    hexadecimal = true;
  }
  if (!number.empty() && (number.back() == 'H' || number.back() == 'h')) {
    number.pop_back();
    hexadecimal = true;
  }
  if (hexadecimal) number.insert(0, 1, '$');
  size_t dollars = number.find_first_not_of('$');
  if (dollars == std::string::npos) dollars = number.size();
  if (dollars > 1) number.erase(0, dollars - 1);

  int32_t code = 0;
  if (!TryStrToInt(number, code)) return false;
  result.assign(1, static_cast<char>(static_cast<uint8_t>(code)));
  return true;
}

bool SplitFirstItem(std::string_view text, std::string_view& item, std::string_view& rest) {
  if (text.empty()) return false;
  int parentheses = 0;
  int braces = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c == ';' || c == ',') && parentheses == 0 && braces == 0) {
      std::string_view whole = text;  // Rest may alias Text
      item = whole.substr(0, i);
      rest = whole.substr(i + 1);
      return true;
    }
    if (c == '(') ++parentheses;
    if (c == ')') --parentheses;
    if (c == '{') ++braces;
    if (c == '}') --braces;
  }
  item = text;
  rest = {};
  return true;
}

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool ExpandTemplate(const std::string& templateText, std::string& result, IConvertor* convertor) {
  if (convertor == nullptr) {
    result = templateText;
    return true;
  }
  // Scanning again from the start after each replacement finds what this single pass finds: the
  // text before the first "{" holds no "{", and none of the text from there up to the scan
  // position holds a "}". So the scan goes on from the replaced group's place, with the value
  // put in front of the unread text, and the "{" still open are kept on a stack.
  std::string unread(templateText.rbegin(), templateText.rend());  // reversed: the next byte is at the back
  std::string done;
  done.reserve(templateText.size());
  std::vector<size_t> open;
  std::string inner, value;
  bool ok = true;
  while (!unread.empty()) {
    char c = unread.back();
    unread.pop_back();
    if (c == '{') {
      open.push_back(done.size());
      done += c;
    } else if (c == '}' && !open.empty()) {
      size_t start = open.back();
      open.pop_back();
      inner.assign(done, start + 1);
      done.resize(start);
      if (!convertor->Evaluate(inner, value)) ok = false;
      if (value.find_first_of("{}") == std::string::npos)
        done += value;  // what scanning it again would do, byte for byte
      else
        unread.append(value.rbegin(), value.rend());
    } else {
      done += c;
    }
  }
  result = std::move(done);
  return ok;
}

void InitConvertorUnit() {
  Convertor = TConvertor::Create(std::string());
}

void FinalizeConvertorUnit() {
  Convertor.Reset();
}

}  // namespace ulvar
