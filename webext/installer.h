// The extension's scripts are installers: an expression whose value is a
// function, called once with the native function the script needs, before
// the page's first script. Web process main thread.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>

// Evaluates `source` (addressed as `uri` in errors) and calls its value with
// `native`; a failure of either is printed, named by `what`.
void RunInstaller(JSCContext* context, const char* source, size_t size, const char* uri, JSCValue* native,
                  const char* what);
