#include "core/io/run_failed.h"

#include <glib.h>

namespace tarvelin {

void ThrowSystemError(int error, const std::string& context) {
    // g_strerror rather than strerror: UTF-8 whatever the locale's encoding, and safe from any thread.
    const std::string text = g_strerror(error);
    throw RunFailed(FailureKind::kSystem, context.empty() ? text : context + ": " + text, error);
}

}  // namespace tarvelin
