/*
 * Holds a status code and an optional caller message, and composes the exception's text once, at
 * construction, into text_. GetErrorMessage chooses between the caller's message and the system's
 * description of the code. That description comes from a fixed table, or from an "Unknown error"
 * line with the code in hex. CopyText does every copy: it truncates to the target buffer and
 * NUL-terminates it.
 */
#include "CCException.h"

#include <cstdio>
#include <cstring>

namespace {

struct SystemMessage {
    uint32_t code;
    const char* text;
};

// The descriptions the system gives for the status codes the automation layer
// and its server can return.
constexpr SystemMessage kSystemMessages[] = {
    {0x00000000u, "The operation completed successfully.\r\n"},
    {0x00000001u, "Incorrect function.\r\n"},
    {0x80004001u, "Not implemented\r\n"},
    {0x80004002u, "No such interface supported\r\n"},
    {0x80004003u, "Invalid pointer\r\n"},
    {0x80004004u, "Operation aborted\r\n"},
    {0x80004005u, "Unspecified error\r\n"},
    {0x8000FFFFu, "Catastrophic failure\r\n"},
    {0x80020009u, "Exception occurred.\r\n"},
    {0x8002000Bu, "Invalid index.\r\n"},
    {0x80040154u, "Class not registered\r\n"},
    {0x80040200u, "Invalid connection\r\n"},
    {0x80040202u, "Cannot connect\r\n"},
    {0x800401E3u, "Operation unavailable\r\n"},
    {0x80070005u, "Access is denied.\r\n"},
    {0x80070006u, "The handle is invalid.\r\n"},
    {0x8007000Eu, "Not enough storage is available to complete this operation.\r\n"},
    {0x80070057u, "The parameter is incorrect.\r\n"},
};

// Copies at most size - 1 characters and then a NUL; for example, size 4 and "abcdef" give "abc".
// Size 0 writes nothing.
void CopyText(char* target, size_t size, const char* text) {
    if (size == 0)
        return;
    size_t n = strnlen(text, size - 1);
    memcpy(target, text, n);
    target[n] = '\0';
}

}  // namespace

CCException::CCException(int32_t code) : code_(code) {
    Compose();
}

CCException::CCException(const char* message) {
    CopyText(message_, sizeof(message_), message ? message : "");
    Compose();
}

CCException::CCException(int32_t code, const char* message) : code_(code) {
    CopyText(message_, sizeof(message_), message ? message : "");
    Compose();
}

CCException::~CCException() = default;

void CCException::Compose() {
    GetErrorMessage(text_, sizeof(text_));
}

bool CCException::GetErrorMessage(char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0)
        return false;
    // Code 0 always gives the message, which may be empty. Otherwise the message is used only when
    // it is non-empty and the code, compared as a signed 32-bit value, is at least
    // CCS_E_INVALID_WRAPPER. A message given with a lower code is ignored in favour of the system
    // text.
    if (code_ == 0 || (message_[0] != '\0' && code_ >= CCS_E_INVALID_WRAPPER)) {
        CopyText(buffer, size, message_);
    } else {
        SystemText(code_, buffer, size);
    }
    return true;
}

// Linear search on the code's unsigned bit pattern. For example, the int32 -2147467259 becomes key
// 0x80004005 and gives "Unspecified error". Each text keeps its trailing "\r\n".
const char* CCException::SystemText(int32_t code, char* buffer, size_t size) {
    const uint32_t key = static_cast<uint32_t>(code);
    for (const SystemMessage& m : kSystemMessages) {
        if (m.code == key) {
            CopyText(buffer, size, m.text);
            return buffer;
        }
    }
    char unknown[64];
    snprintf(unknown, sizeof(unknown), "Unknown error 0x%08X\r\n", key);
    CopyText(buffer, size, unknown);
    return buffer;
}

namespace qel::ccs {

// A null className gives an empty prefix, and snprintf truncates the text to 199 characters.
// Because the code is CCS_E_INVALID_WRAPPER and the message is non-empty, GetErrorMessage returns
// this text rather than a system description.
void ThrowInvalidWrapper(const char* className) {
    char text[200];
    snprintf(text, sizeof(text), "%s: COM wrapper object is not valid\r\n",
             className ? className : "");
    throw CCException(CCS_E_INVALID_WRAPPER, text);
}

}  // namespace qel::ccs
