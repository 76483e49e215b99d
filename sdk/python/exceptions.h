// The module's own failures, raised in Python as DaxException and DaxJsonException.
#pragma once

#include <exception>
#include <string>

namespace dax::pykelvra {

class exception_t : public std::exception {
public:
    explicit exception_t(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Its message is a JSON document composed by the engine.
class exception_json_t : public std::exception {
public:
    explicit exception_json_t(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace dax::pykelvra
