#pragma once

#include <exception>
#include <string>
#include <utility>

// The runtime's failures. what() is exactly the message a user sees in the error dialog.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// The message is the runtime's own; why the file could not be opened (the system's words, such as
// "Permission denied") is kept apart, for a caller that has room to say it.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(const std::string& FileName, std::string Reason = "")
        : Exception("Unable to open file \"" + FileName + "\""), FReason(std::move(Reason)) {}
    const std::string& Reason() const { return FReason; }

private:
    std::string FReason;
};

class EFCreateError : public Exception {
public:
    explicit EFCreateError(const std::string& FileName)
        : Exception("Unable to create file \"" + FileName + "\"") {}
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
    EWriteError() : Exception("Stream write error") {}
};
