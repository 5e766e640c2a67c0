/*
 * Runs the Ulvarsetup flow on already split arguments: RunSetupProgram picks the help text, the
 * connection string dialog or a provider's setup dialog from the argument count and content. Every
 * path returns a TSetupRun rather than printing: 0 with the confirmed string in Output, 1 with
 * nothing on Cancel, or 2 built by Fail with the reason in Errors. Each printed line ends with
 * LineEnd. InProgramText then converts both texts from UTF-8 for the caller.
 */
#include "app/uSetupProgram.h"

#include <exception>

#include "comm/uCommunicationRegistry.h"
#include "comm/uf_ConnStrDlg.h"
#include "platform/AfComPort.h"
#include "platform/CommandLine.h"
#include "platform/Config.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

#if ULVAR_WINDOWS
// Used by Fail, by both dialog results and, through Lines, by the help text.
const char* const LineEnd = "\r\n";
#else
// What it prints is meant to be taken by scripts, which keep a CR as part of the string.
const char* const LineEnd = "\n";
#endif

const char* const Help =
    "Ulvarsetup - shows the setup dialog of a thermometer connection\n"
    "\n"
    "  Ulvarsetup \"CONNECTION STRING\"\n"
    "      Makes the link that the string describes, without opening it, shows the\n"
    "      setup dialog of its provider and, on OK, prints the provider's connection\n"
    "      string.\n"
    "  Ulvarsetup\n"
    "      Shows the connection string dialog and, on OK, prints the string made\n"
    "      there.\n"
    "  Ulvarsetup --help\n"
    "      Shows this help.\n"
    "\n"
    "  Connection strings, for example:\n"
    "      provider=SERIAL_PORT;comport=3;baudrate=9600\n"
    "      provider=TCP_CLIENT;host=192.168.1.254;port=10001\n"
    "      provider=FTD_USB;serial_number=A1B2C3;baudrate=9600\n"
    "\n"
    "  Exit code: 0 OK, 1 Cancel, 2 no dialog (no display, no such provider, a\n"
    "  provider without a dialog here, a value that does not convert).\n";

bool IsHelp(const std::string& arg) {
  for (const char* name : {"--help", "-h", "/?", "-?", "/help", "-help"})
    if (SameText(arg, name)) return true;
  return false;
}

// Replaces each LF with LineEnd, so on Windows "a\nb" becomes "a\r\nb"; other characters are
// copied as they are.
std::string Lines(const std::string& text) {
  std::string result;
  for (char c : text) result += c == '\n' ? std::string(LineEnd) : std::string(1, c);
  return result;
}

// Exit code 2, no Output, and the message prefixed with the program name and ended with LineEnd.
TSetupRun Fail(const std::string& message) {
  return {2, {}, "Ulvarsetup: " + message + LineEnd};
}

// The COM port provider shows the system's port dialog, which only Windows has, and only for a port
// it has a configuration for; what keeps it from showing, else empty.
std::string SystemDialogProblem(const std::string& provider, ICommunicationInterface& link) {
  // Only SERIAL_PORT goes on to the system dialog checks; any other provider gets an empty answer
  // here.
  if (!SameText(provider, "SERIAL_PORT")) return {};
  if (ULVAR_POSIX) return provider + " has no setup dialog on this system";
  std::string port;
  int32_t number = 0;
  // The port number comes from the link's own connection string; number starts at 0 for the check
  // below.
  FindConnectionValue(SplitConnectionString(link.GetConnectionString()), "comport", port);
  TryStrToInt(port, number);
  std::string why = ComConfigDialogUnavailable(number);
  // An empty reason stays empty, which the caller reads as no problem.
  return why.empty() ? why : "cannot show a dialog: " + why;
}

TSetupRun ShowConnectionStringDialog() {
  if (const char* why = FormViewsUnavailable()) return Fail(std::string("cannot show a dialog: ") + why);
  std::string text;
  // Cancel gives exit code 1 and prints nothing.
  if (!ExecuteConnStrDialog(text)) return {1, {}, {}};
  return {0, text + LineEnd, {}};
}

TSetupRun ShowProviderDialog(const std::string& connectionString) {
  // Showing a dialog opens no link.
  const std::string text = WithoutActiveItems(connectionString);
  // The provider name is used only in messages and checks below; it stays empty when the string
  // names none.
  std::string provider;
  FindConnectionValue(SplitConnectionString(text), "provider", provider);
  IPtr<ICommunicationInterface> link;
  try {
    // Creation can throw when a value does not convert; that becomes exit code 2 with the
    // exception's text.
    if (!CreateCommunicationInterface(text, link)) {
      if (provider.empty()) return Fail("the connection string names no provider");
      return Fail("no provider is registered as \"" + provider + "\"");
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Checks in this order: the provider has a dialog, the system can show it, views can be shown;
  // the first that fails ends the run with 2.
  if (!link->HasSetupDialog()) return Fail(provider + " has no setup dialog");
  if (std::string why = SystemDialogProblem(provider, *link); !why.empty()) return Fail(why);
  if (const char* why = FormViewsUnavailable()) return Fail(std::string("cannot show a dialog: ") + why);
  try {
    if (!link->ShowSetupDialog()) return {1, {}, {}};
    // On OK the link's connection string is printed, not the argument as given.
    return {0, link->GetConnectionString() + LineEnd, {}};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

TSetupRun RunSetupProgram(const std::vector<std::string>& args) {
  // More than one argument fails even when the first is a help switch, since this test comes
  // first.
  if (args.size() > 1) return Fail("one connection string at most, in quotes (Ulvarsetup --help)");
  if (args.size() == 1 && IsHelp(args[0])) return {0, Lines(Help), {}};
  if (args.empty()) return ShowConnectionStringDialog();
  return ShowProviderDialog(args[0]);
}

TSetupRun InProgramText(const TSetupRun& run) {
  TSetupRun result = run;
  // The result for Errors is ignored; only a failed conversion of Output replaces the whole run
  // with Fail.
  TextFromUtf8(run.Errors, result.Errors);  // a message may well lose a letter
  if (!TextFromUtf8(run.Output, result.Output))
    return Fail("the connection string holds characters that the system's ANSI code page cannot hold");
  return result;
}

}  // namespace ulvar
