// The platform layer on Windows: floating-point traps.
#include <windows.h>

#include <atomic>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

namespace {

constexpr unsigned mxcsr_flags = 0x003f;        // IE DE ZE OE UE PE

constexpr unsigned mxcsr_masks = 0x1f80;        // the six exception masks

constexpr unsigned mxcsr_unmasked = 0x0680;     // IM ZM OM: invalid, divide by zero, overflow

constexpr unsigned mxcsr_control = 0xe040;      // FZ, rounding, DAZ

constexpr unsigned mxcsr_invalid = 0x0001;

constexpr unsigned mxcsr_divide = 0x0004;

constexpr unsigned mxcsr_overflow = 0x0008;

constexpr DWORD status_float_multiple_traps = 0xC00002B5;

constexpr DWORD status_float_multiple_faults = 0xC00002B4;

// x87: all six exceptions masked but invalid, divide by zero and overflow;
// 53-bit precision, round to nearest.
constexpr unsigned short x87_trapping = 0x0272;

constexpr unsigned short x87_quiet = 0x027f;

void set_x87(unsigned short control) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control));
}

std::atomic<bool> trap_taken{false};

// The MXCSR as it was when the faulting instruction ran.
unsigned fault_mxcsr(const CONTEXT* context) {
#ifdef CONTEXT_EXTENDED_REGISTERS
  if ((context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
    // The FXSAVE image holds the MXCSR at byte 24.
    unsigned mxcsr;
    std::memcpy(&mxcsr, context->ExtendedRegisters + 24, sizeof mxcsr);
    return mxcsr;
  }
#endif
  (void)context;
  return _mm_getcsr();
}

bool fault_kind(const EXCEPTION_POINTERS* info, fp_fault& kind) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_STACK_CHECK: kind = fp_fault::invalid; return true;
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_INTEGER_DIVIDE_BY_ZERO: kind = fp_fault::divide_by_zero; return true;
    case STATUS_FLOAT_OVERFLOW: kind = fp_fault::overflow; return true;
    case status_float_multiple_traps:
    case status_float_multiple_faults: {
      // An SSE trap names no kind: the flags of the unmasked exceptions tell it.
      unsigned flags = fault_mxcsr(info->ContextRecord) & mxcsr_flags;
      if (flags & mxcsr_invalid) kind = fp_fault::invalid;
      else if (flags & mxcsr_divide) kind = fp_fault::divide_by_zero;
      else if (flags & mxcsr_overflow) kind = fp_fault::overflow;
      else kind = fp_fault::invalid;
      return true;
    }
  }
  return false;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  fp_fault kind;
  if (!fault_kind(info, kind)) return EXCEPTION_CONTINUE_SEARCH;
  // The report itself must not trap again.
  _mm_setcsr(mxcsr_masks);
  set_x87(x87_quiet);
  // Only the first trap reports; a second thread trapping meanwhile waits
  // for the process to end, unless the first may be waiting for its work.
  if (trap_taken.exchange(true) && !has_fault_precedence()) {
    for (;;) Sleep(INFINITE);
  }
  report_fault(kind);
}

// The MXCSR with round to nearest and the three kinds trapping, or none.
void set_mxcsr(bool trapping) {
  unsigned mxcsr = _mm_getcsr();
  mxcsr &= ~(mxcsr_flags | mxcsr_control | mxcsr_masks);
  mxcsr |= trapping ? mxcsr_masks & ~mxcsr_unmasked : mxcsr_masks;
  _mm_setcsr(mxcsr);
}

bool traps_missing = false;

// Whether the trapping state sticks; CAVITY_NO_FP_TRAPS=1 (tests) says no.
bool decide_traps_missing() {
  const char* text = std::getenv("CAVITY_NO_FP_TRAPS");
  if (text != nullptr && std::strcmp(text, "1") == 0) return true;
  set_mxcsr(true);
  return (_mm_getcsr() & mxcsr_masks) != (mxcsr_masks & ~mxcsr_unmasked);
}

}  // namespace

void enable_fp_traps() {
  static const bool missing = decide_traps_missing();
  traps_missing = missing;
  set_mxcsr(!missing);
  // Values returned in x87 registers and the runtime's x87 code keep
  // double precision and trap alike.
  set_x87(missing ? x87_quiet : x87_trapping);
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) AddVectoredExceptionHandler(1, on_exception);
}

bool fp_traps_missing() { return traps_missing; }

}  // namespace platform
