// Hands the page's console messages, its uncaught errors and the resources
// it fails to load to the launcher window, for its log. Web process main
// thread.
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

// Network and security messages, for every page of the web process.
void ForwardConsoleMessages(WebKitWebExtension* extension);
// The console and uncaught errors of one document: `context` is its main
// frame's, before any script of the page has run.
void CopyPageConsole(JSCContext* context, WebKitWebPage* page);
