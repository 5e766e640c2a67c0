/*
 * Translates system date and time patterns into masks of the program's own mask language, and
 * keeps the program-wide settings record. strftime patterns become a list of conversion and
 * literal tokens, with composite conversions expanded in place. DropConversions prunes fields,
 * SeparatorOf picks the separators, and TokensToMask renders the rest through TMaskWriter. Windows
 * pictures go from letter runs straight to TMaskWriter. TMaskWriter turns separator text into "/"
 * and ":" and quotes other literal letters, so the mask prints the same text back.
 */
#include "platform/FormatSettings.h"

#include <vector>

namespace ulvar {

namespace {

// Written only by InitFormatSettings; FormatSettings hands out a reference to this object, so a
// later InitFormatSettings changes what earlier callers see.
TFormatSettings programSettings;

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Builds a mask from specifiers and literal text of a system pattern.
class TMaskWriter {
 public:
  // Keeps references to both separators, so they must outlive the writer; TokensToMask passes
  // members of a settings record and LocalePictureToMask its own parameters.
  TMaskWriter(const std::string& dateSeparator, const std::string& timeSeparator)
      : DateSeparator(dateSeparator), TimeSeparator(timeSeparator) {}

  void Specifier(std::string_view spec) {
    // SpecifierOf gives an empty view for conversions the masks lack, and those leave no trace in
    // the mask.
    if (spec.empty()) return;
    // Two specifiers of one letter would read as one longer run; an empty quote keeps them apart.
    if (!Mask.empty() && Mask.back() == spec.front()) Mask += "\"\"";
    Mask += spec;
  }

  // At each position the date separator is tried before the time separator. With DateSeparator "."
  // the text ". x" becomes "/ "x"": the separator turns into "/", the space stays, and the letter
  // is quoted.
  void Literal(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      std::string_view rest = text.substr(i);
      if (!DateSeparator.empty() && rest.starts_with(DateSeparator)) {
        Mask += '/';
        i += DateSeparator.size();
      } else if (!TimeSeparator.empty() && rest.starts_with(TimeSeparator)) {
        Mask += ':';
        i += TimeSeparator.size();
      } else {
        char c = text[i++];
        // A double quote cannot sit inside double quotes, so it is wrapped in single quotes
        // instead.
        if (c == '"') {
          Mask += "'\"'";
        } else if (IsAsciiLetter(c) || c == '\'' || c == '/' || c == ':') {
          Mask += '"';
          Mask += c;
          Mask += '"';
        } else {
          Mask += c;
        }
      }
    }
  }

  // Moves the mask out, leaving Mask moved-from, so it is called once, last.
  std::string Take() { return std::move(Mask); }

 private:
  const std::string& DateSeparator;
  const std::string& TimeSeparator;
  std::string Mask;
};

// ---- strftime patterns ----

struct TStrftimeToken {
  // A token is either a conversion (Code, NoPadding) or a run of literal text (Text); the other
  // fields keep their defaults.
  bool Conversion = false;
  char Code = 0;           // conversion character
  bool NoPadding = false;  // "-" or "_" flag
  std::string Text;        // literal text
};
using TStrftimeTokens = std::vector<TStrftimeToken>;

// Adjacent literal runs merge into one token, so text from "%%", "%n" or an expansion joins its
// neighbours, and no empty literal token is ever made.
void AddLiteral(TStrftimeTokens& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && !tokens.back().Conversion) {
    tokens.back().Text += text;
  } else {
    TStrftimeToken token;
    token.Text = text;
    tokens.push_back(std::move(token));
  }
}

// Tokenises a pattern, replacing the composite conversions by what they stand for.
void Tokenize(std::string_view pattern, const formatsettings::TStrftimeFormats& formats, int depth,
              TStrftimeTokens& tokens) {
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      size_t next = pattern.find('%', i);
      if (next == std::string_view::npos) next = pattern.size();
      AddLiteral(tokens, pattern.substr(i, next - i));
      i = next;
      continue;
    }
    // Skips glibc flags, a field width and an E or O modifier; only '-' and '_' matter here,
    // because they drop the padding.
    size_t j = i + 1;
    bool noPadding = false;
    while (j < pattern.size() && std::string_view("_-0^#").find(pattern[j]) != std::string_view::npos) {
      if (pattern[j] == '-' || pattern[j] == '_') noPadding = true;
      ++j;
    }
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j < pattern.size() && (pattern[j] == 'E' || pattern[j] == 'O')) ++j;
    // A '%' whose conversion character is cut off by the end stays literal: "%H%" ends in a
    // literal "%", and "%-" stays "%-".
    if (j >= pattern.size()) {
      AddLiteral(tokens, pattern.substr(i));
      break;
    }
    char code = pattern[j];
    i = j + 1;
    std::string_view composite;
    switch (code) {
      case 'T':
        composite = "%H:%M:%S";
        break;
      case 'R':
        composite = "%H:%M";
        break;
      case 'r':
        // Without T_FMT_AMPM, %r falls back to the C library's 12-hour pattern.
        composite = formats.TimeFormatAmPm.empty() ? std::string_view("%I:%M:%S %p") : formats.TimeFormatAmPm;
        break;
      case 'D':
        composite = "%m/%d/%y";
        break;
      case 'F':
        composite = "%Y-%m-%d";
        break;
      case 'x':
        // %x, %X and %c take the locale's own patterns; an empty one expands to nothing.
        composite = formats.DateFormat;
        break;
      case 'X':
        composite = formats.TimeFormat;
        break;
      case 'c':
        composite = formats.DateTimeFormat;
        break;
      case 'n':
        AddLiteral(tokens, "\n");
        continue;
      case 't':
        AddLiteral(tokens, "\t");
        continue;
      case '%':
        AddLiteral(tokens, "%");
        continue;
      default: {
        TStrftimeToken token;
        token.Conversion = true;
        token.Code = code;
        token.NoPadding = noPadding;
        tokens.push_back(std::move(token));
        continue;
      }
    }
    // A locale whose formats refer to each other in a circle must not recurse for ever.
    if (depth < 4) Tokenize(composite, formats, depth + 1, tokens);
  }
}

TStrftimeTokens Tokenize(std::string_view pattern, const formatsettings::TStrftimeFormats& formats) {
  TStrftimeTokens tokens;
  Tokenize(pattern, formats, 0, tokens);
  return tokens;
}

// True only for non-empty printable ASCII without letters, digits, quotes or '%'. ".", " - " and
// ", " qualify, but "h" and "Uhr" do not, and neither do the bytes of a multi-byte UTF-8
// separator.
bool IsSeparatorText(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '\'' || c == '"' ||
        c == '%')
      return false;
  }
  return !text.empty();
}

// Removes the conversions whose code is in Codes, each with the separator before it, or else with
// the literal text after it (a unit such as a trailing "s"), and trims blanks at both ends.
void DropConversions(TStrftimeTokens& tokens, std::string_view codes) {
  TStrftimeTokens kept;
  bool dropFollowingLiteral = false;
  for (TStrftimeToken& token : tokens) {
    if (token.Conversion && codes.find(token.Code) != std::string_view::npos) {
      // The separator before the field is removed by preference: in "%H:%M:%S", dropping S removes
      // ":%S". Otherwise the literal after the field goes, so "%Hh%Mm%Ss" loses "%Ss" and leaves
      // "%Hh%Mm".
      if (!kept.empty() && !kept.back().Conversion && IsSeparatorText(kept.back().Text)) {
        kept.pop_back();
      } else {
        dropFollowingLiteral = true;
      }
      continue;
    }
    if (dropFollowingLiteral && !token.Conversion) {
      dropFollowingLiteral = false;
      continue;
    }
    // A conversion in between cancels the pending drop, so only text directly after the dropped
    // field is removed.
    dropFollowingLiteral = false;
    kept.push_back(std::move(token));
  }
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  // Dropped fields can leave blank edges. For example, "%d.%m.%Y um %H:%M" keeps " um " and then
  // ends as "%d.%m.%Y um".
  if (!kept.empty() && !kept.front().Conversion) {
    std::string& text = kept.front().Text;
    size_t n = 0;
    while (n < text.size() && isBlank(text[n])) ++n;
    text.erase(0, n);
  }
  if (!kept.empty() && !kept.back().Conversion) {
    std::string& text = kept.back().Text;
    while (!text.empty() && isBlank(text.back())) text.pop_back();
  }
  tokens = std::move(kept);
}

// %e, %k and %l are unpadded by nature, and the flags pick the single-letter forms. Minutes map to
// "n", because "m" is the month in the masks.
std::string_view SpecifierOf(const TStrftimeToken& token) {
  bool pad = !token.NoPadding;
  switch (token.Code) {
    case 'd':
      return pad ? "dd" : "d";
    case 'e':
      return "d";
    case 'm':
      return pad ? "mm" : "m";
    case 'y':
    case 'g':
      return "yy";
    case 'Y':
    case 'G':
      return "yyyy";
    case 'b':
    case 'h':
      return "mmm";
    case 'B':
      return "mmmm";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    case 'H':
    case 'I':
      return pad ? "hh" : "h";
    case 'k':
    case 'l':
      return "h";
    case 'M':
      return pad ? "nn" : "n";
    case 'S':
      return pad ? "ss" : "s";
    case 'p':
    case 'P':
      return "ampm";
    default:
      return {};  // zone, day of year, week numbers...: nothing of our masks
  }
}

// Separator text is recognised through the settings' separators, so DateSeparator and
// TimeSeparator must be set before this runs.
std::string TokensToMask(const TStrftimeTokens& tokens, const TFormatSettings& settings) {
  TMaskWriter writer(settings.DateSeparator, settings.TimeSeparator);
  for (const TStrftimeToken& token : tokens) {
    if (token.Conversion) {
      writer.Specifier(SpecifierOf(token));
    } else {
      writer.Literal(token.Text);
    }
  }
  return writer.Take();
}

// The text between the first two conversions, when it looks like a separator.
std::string SeparatorOf(const TStrftimeTokens& tokens, const std::string& fallback) {
  // Takes the first literal that sits between two conversions: "%d.%m.%Y" gives "." and "%d %B %Y"
  // gives " ". When that literal is not separator-like ("%Hh%M" gives "h"), the fallback is
  // returned without looking further.
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    if (tokens[i].Conversion || !tokens[i - 1].Conversion || !tokens[i + 1].Conversion) continue;
    return IsSeparatorText(tokens[i].Text) ? tokens[i].Text : fallback;
  }
  return fallback;
}

}  // namespace

// Replaces the whole record with the user's settings read from the system.
void InitFormatSettings() {
  programSettings = ReadFormatSettings();
}

const TFormatSettings& FormatSettings() {
  return programSettings;
}

namespace formatsettings {

void ApplyStrftimeFormats(TFormatSettings& settings, const TStrftimeFormats& formats) {
  // Empty D_FMT or T_FMT fall back to the C locale's patterns.
  std::string_view dateFormat =
      formats.DateFormat.empty() ? std::string_view("%m/%d/%y") : formats.DateFormat;
  std::string_view timeFormat =
      formats.TimeFormat.empty() ? std::string_view("%H:%M:%S") : formats.TimeFormat;
  TStrftimeTokens date = Tokenize(dateFormat, formats);
  TStrftimeTokens time = Tokenize(timeFormat, formats);
  // These come first, because each TokensToMask below converts occurrences of the separators into
  // "/" and ":".
  settings.DateSeparator = SeparatorOf(date, "/");
  settings.TimeSeparator = SeparatorOf(time, ":");

  settings.ShortDateFormat = TokensToMask(date, settings);
  settings.LongTimeFormat = TokensToMask(time, settings);
  // The short time is the long time without its seconds and the separator before them: "%H:%M:%S"
  // gives "hh:nn".
  TStrftimeTokens shortTime = time;
  DropConversions(shortTime, "S");
  settings.ShortTimeFormat = TokensToMask(shortTime, settings);

  // Prefers the date(1) format, then D_T_FMT, then the short date pattern.
  std::string_view longSource = dateFormat;
  if (!formats.LongDateSource.empty()) {
    longSource = formats.LongDateSource;
  } else if (!formats.DateTimeFormat.empty()) {
    longSource = formats.DateTimeFormat;
  }
  TStrftimeTokens longDate = Tokenize(longSource, formats);
  // Strips time and zone fields: "%a %b %e %H:%M:%S %Z %Y" becomes "%a %b %e %Y". After the
  // widening below, that renders as "dddd mmmm d yyyy".
  DropConversions(longDate, "HIklMSpPZzsRTrX");
  bool hasDate = false;
  for (TStrftimeToken& token : longDate) {
    if (!token.Conversion) continue;
    if (token.Code == 'a') token.Code = 'A';
    if (token.Code == 'b' || token.Code == 'h') token.Code = 'B';
    hasDate = true;
  }
  // A source with no date field left (only times) falls back to the short date mask.
  settings.LongDateFormat = hasDate ? TokensToMask(longDate, settings) : settings.ShortDateFormat;
}

// Reads letter runs as specifiers and collects everything else as literal text. With ":" as time
// separator, "h:mm tt" gives "h:nn ampm".
std::string LocalePictureToMask(std::string_view picture, const std::string& dateSeparator,
                                const std::string& timeSeparator) {
  TMaskWriter writer(dateSeparator, timeSeparator);
  // Literal text gathers across quoted and unquoted parts and reaches the writer in one piece, so
  // a separator of several characters is seen whole.
  std::string literal;
  auto flush = [&] {
    writer.Literal(literal);
    literal.clear();
  };
  for (size_t i = 0; i < picture.size();) {
    char c = picture[i];
    if (c == '\'') {
      // Quoted text, where two quotes stand for one; two quotes outside quoted text too.
      if (i + 1 < picture.size() && picture[i + 1] == '\'') {
        literal += '\'';
        i += 2;
        continue;
      }
      // An unclosed quote takes the rest of the picture as literal text.
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            literal += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += picture[i++];
      }
      continue;
    }
    // The run length picks the specifier: "dddd" is the day name, "MMM" the short month, and a
    // "yyy" run already gives "yyyy". Lower-case 'm' means minutes and becomes "n".
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    std::string_view spec;
    switch (c) {
      case 'd':
        spec = run == 1 ? "d" : run == 2 ? "dd" : run == 3 ? "ddd" : "dddd";
        break;
      case 'M':
        spec = run == 1 ? "m" : run == 2 ? "mm" : run == 3 ? "mmm" : "mmmm";
        break;
      case 'y':
        spec = run <= 2 ? "yy" : "yyyy";
        break;
      case 'g':
        spec = run == 1 ? "g" : "gg";
        break;
      case 'h':
      case 'H':
        spec = run == 1 ? "h" : "hh";
        break;
      case 'm':
        spec = run == 1 ? "n" : "nn";
        break;
      case 's':
        spec = run == 1 ? "s" : "ss";
        break;
      case 't':
        spec = "ampm";
        break;
      default:
        break;
    }
    if (spec.empty()) {
      // Letters with no meaning here, and all other characters, join the literal text, where
      // TMaskWriter quotes the letters.
      literal.append(run, c);
    } else {
      flush();
      writer.Specifier(spec);
    }
    i += run;
  }
  // Emits the literal text that follows the last specifier.
  flush();
  return writer.Take();
}

}  // namespace formatsettings

}  // namespace ulvar
