/*
 * Keeps one process-wide pointer; the release store and acquire load let readers see fields
 * written before install.
 */
#include "engine/formula/CodeServices.h"

#include <atomic>

namespace TQ {

namespace {
std::atomic<CodeServices*> installed{nullptr};
}

CodeServices* CodeServices::instance() { return installed.load(std::memory_order_acquire); }

void CodeServices::install(CodeServices* services) { installed.store(services, std::memory_order_release); }

}  // namespace TQ
