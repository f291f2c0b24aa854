// Messages from the web-process extension to the page view, as WebKit user
// messages: asynchronous, outside the page channel, so the page never waits
// for them. Defined once for both ends.
#pragma once

namespace platform {

// A message of the page's console. Parameters "(ssuss)": where it comes
// from ("console" for the console API, "javascript", "network", "security",
// "other"), its level ("log", "info", "warning", "error", "debug"), the line,
// the script's address and the text.
constexpr char kConsoleUserMessage[] = "zumra-console";
constexpr char kConsoleUserMessageType[] = "(ssuss)";

}  // namespace platform
