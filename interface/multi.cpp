// The multi_ exports. Every call checks its session pointer and runs in the fault boundary:
// a fault inside a call, running out of memory included, is reported as status 4 (a null
// session from multi_new). Compiled once for all tiers.
#include "quorvel_multi.h"

#include "interface/boundary.hpp"
#include "multiformat/session.hpp"

// The opaque handle the host holds. It contains the session by value, so one delete releases both.
struct QuorvelMultiSession {
  barcode_multiformat::Session session;
};

namespace {

namespace status = barcode_multiformat::session_status;

// Shared path of the calls that return a status. The null check comes first because the lambda
// binds `s->session` to a reference, which needs a live object. Otherwise the status that `call`
// returns is passed through unchanged.
template <typename Call>
std::int32_t guarded(QuorvelMultiSession* s, Call call) {
  if (s == nullptr) return status::null_session;
  return quorvel_c::boundary<quorvel_c::OutOfMemory::is_fault>(
      status::internal, [&] { return call(s->session); });
}

}  // namespace

extern "C" {

int32_t multi_capabilities(void) { return 31; }

QuorvelMultiSession* multi_new(void) {
  // The cast gives the fault value the same pointer type as the lambda's result, so a failed
  // allocation reaches the host as null.
  return quorvel_c::boundary<quorvel_c::OutOfMemory::is_fault>(
      static_cast<QuorvelMultiSession*>(nullptr), [] { return new QuorvelMultiSession{}; });
}

// Deleting null does nothing, so a null session is accepted here. Pointers obtained from
// `multi_output` must not be used afterwards.
void multi_free(QuorvelMultiSession* session) { delete session; }

int32_t multi_prepare(QuorvelMultiSession* session, size_t width, size_t height) {
  return guarded(session, [&](barcode_multiformat::Session& s) { return s.prepare(width, height, false); });
}

int32_t multi_prepare_rgba(QuorvelMultiSession* session, size_t width, size_t height) {
  // Differs from `multi_prepare` only in the last argument, true here and false there.
  return guarded(session, [&](barcode_multiformat::Session& s) { return s.prepare(width, height, true); });
}

uint8_t* multi_input(QuorvelMultiSession* session) {
  return session == nullptr ? nullptr : session->session.gray.data();
}

uint8_t* multi_input_rgba(QuorvelMultiSession* session) {
  return session == nullptr ? nullptr : session->session.rgba.data();
}

int32_t multi_capture_source(QuorvelMultiSession* session) {
  return guarded(session, [](barcode_multiformat::Session& s) { return s.capture_source(); });
}

// The pointer is not const, so the host can write through it; `multi_crop` itself passes only a
// width and a height.
double* multi_crop_transform(QuorvelMultiSession* session) {
  return session == nullptr ? nullptr : session->session.crop.transform.data();
}

int32_t multi_crop(QuorvelMultiSession* session, size_t width, size_t height) {
  return guarded(session, [&](barcode_multiformat::Session& s) { return s.crop_to(width, height); });
}

int32_t multi_scan(QuorvelMultiSession* session, uint32_t formats, size_t effort) {
  const int32_t result = guarded(session, [&](barcode_multiformat::Session& s) { return s.scan(formats, effort); });
  // A failed scan leaves no stale report behind.
  if (result == status::internal) session->session.output.clear();
  return result;
}

int32_t multi_scan_rgba(QuorvelMultiSession* session, uint32_t formats, size_t effort) {
  const int32_t result =
      guarded(session, [&](barcode_multiformat::Session& s) { return s.scan_rgba(formats, effort); });
  // A null session returns `null_session` from `guarded`, so this dereference is reached only with
  // a real session.
  if (result == status::internal) session->session.output.clear();
  return result;
}

// Lends the session's own buffer without copying. A later scan may change or move it, so fetch
// pointer and length again after each scan.
const uint8_t* multi_output(const QuorvelMultiSession* session) {
  return session == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(session->session.output.data());
}

// After a scan that returned status 4 this is 0. Test the length, not the pointer, to detect an
// empty report.
size_t multi_output_len(const QuorvelMultiSession* session) {
  return session == nullptr ? 0 : session->session.output.size();
}

}  // extern "C"
