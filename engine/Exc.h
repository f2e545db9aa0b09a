// The engine's error record with its fixed message table.
#pragma once

#include "Telmar.h"
#include "TelmarErrors.h"

#include <cstdarg>
#include <cstdint>

// The codes a caller acts on are named in the public header too.
static_assert(ERR_PROCESSOR_IN_USE == TELMAR_ERROR_PROCESSOR_IN_USE);
static_assert(ERR_CANNOT_CLAIM == TELMAR_ERROR_CANNOT_CLAIM);

class __attribute__((visibility("default"))) CExc : public CFlashExc {
  public:
    CExc();
    CExc(uint32_t code, const char* source, uint32_t line, const char* detail = nullptr);
    virtual ~CExc();
    CExc(const CExc&) = default;
    CExc& operator=(const CExc&) = default;

    const char* GetMessage() const override;

    void SetSource(const char* text);
    void SetDetail(const char* text);
    void FormatDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The text of any code; "Unknown error" outside the table.
    static const char* MessageOf(uint32_t code);
};

// Raise an engine error from the current line.
#define QEL_RAISE(code, source) throw CExc((code), (source), __LINE__)
#define QEL_RAISE_DETAIL(code, source, detail) throw CExc((code), (source), __LINE__, (detail))
// Raise with a printf-style detail text.
#define QEL_RAISE_FORMAT(code, source, ...)    \
    do {                                       \
        CExc exc_((code), (source), __LINE__); \
        exc_.FormatDetail(__VA_ARGS__);        \
        throw exc_;                            \
    } while (0)
