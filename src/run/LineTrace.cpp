/*
 * Keeps one process-wide trace pointer in an atomic; the trace is borrowed and is not deleted
 * here.
 */
#include "run/LineTrace.h"

#include <atomic>

namespace {

std::atomic<ILineTrace*> g_lineTrace{nullptr};

}  // namespace

void SetLineTrace(ILineTrace* trace) {
  g_lineTrace.store(trace);
}

ILineTrace* LineTrace() {
  return g_lineTrace.load();
}

void TraceNote(std::string_view event) {
  if (ILineTrace* trace = g_lineTrace.load()) trace->Note(event);
}
