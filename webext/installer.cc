/*
 * Evaluation and call both report failure through the context's pending exception, so one check at
 * the end covers either.
 */
#include "webext/installer.h"

void RunInstaller(JSCContext* context, const char* source, size_t size, const char* uri, JSCValue* native,
                  const char* what) {
  g_autoptr(JSCValue) installer = jsc_context_evaluate_with_source_uri(context, source, gssize(size), uri, 1);
  if (!jsc_context_get_exception(context)) {
    g_autoptr(JSCValue) done = jsc_value_function_call(installer, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  }
  if (JSCException* e = jsc_context_get_exception(context)) {
    g_printerr("zumra-launcher: %s: %s\n", what, jsc_exception_get_message(e));
    // Left pending, it would make the next run on this context skip its call.
    jsc_context_clear_exception(context);
  }
}
