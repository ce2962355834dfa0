#pragma once

#include <string>
#include <vector>

namespace karvi_win32 {

// Standard output and error go to the console of the process that started this one (a command
// prompt); without one, and only under a debugger, to a new console. Otherwise nothing changes.
void attachConsole();

// COM for this thread as a single-threaded apartment, for as long as the object lives.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool initialised() const { return _initialised; }

private:
    bool _initialised = false;
};

// A command line split the Windows way, without the program, each argument in UTF-8 (one that
// cannot be converted is "").
std::vector<std::string> splitCommandLine(const wchar_t* commandLine);
// The arguments of this process.
std::vector<std::string> commandLineArguments();

} // namespace karvi_win32
