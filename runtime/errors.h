#pragma once

#include <exception>
#include <string>
#include <utility>

// The runtime's failures. what() is exactly the message a user sees in the error dialog; why the step failed
// (the system's words, such as "Permission denied"), where it is known, is kept apart in Reason, for a caller
// that has room to say it.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message, std::string Reason = "")
        : FMessage(std::move(Message)), FReason(std::move(Reason)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Reason() const { return FReason; }

private:
    std::string FMessage;
    std::string FReason;
};

class EFOpenError : public Exception {
public:
    explicit EFOpenError(const std::string& FileName, std::string Reason = "")
        : Exception("Unable to open file \"" + FileName + "\"", std::move(Reason)) {}
};

class EFCreateError : public Exception {
public:
    explicit EFCreateError(const std::string& FileName, std::string Reason = "")
        : Exception("Unable to create file \"" + FileName + "\"", std::move(Reason)) {}
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
};

class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
};

class EWriteError : public Exception {
public:
    explicit EWriteError(std::string Reason = "") : Exception("Stream write error", std::move(Reason)) {}
};
