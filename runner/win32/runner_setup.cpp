/*
 * Prepares the Windows process before Qt starts: it hooks standard output to a console when one is
 * available, holds COM for the main thread while a ComApartment lives, and turns the wide command
 * line into UTF-8 arguments. main calls attachConsole and constructs ComApartment before
 * QApplication exists.
 */
#include "runner_setup.h"

#include <cstdio>
#include <iostream>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "text_encoding.h"

namespace karvi_win32 {

namespace {

void redirectToConsole() {
    FILE* stream = nullptr;
    // Unbuffered, so each write reaches the console at once instead of waiting in a buffer.
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stdout) == 0)
        setvbuf(stdout, nullptr, _IONBF, 0);
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stderr) == 0)
        setvbuf(stderr, nullptr, _IONBF, 0);
    // The C++ streams follow the re-opened C streams.
    std::ios::sync_with_stdio();
}

} // namespace

void attachConsole() {
    // A start with no console parent falls through to the debugger case.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        redirectToConsole();
        return;
    }
    if (IsDebuggerPresent() && AllocConsole())
        redirectToConsole();
}

ComApartment::ComApartment() {
    // SUCCEEDED also accepts S_FALSE (already initialised), which still has to be balanced by
    // CoUninitialize; a failure such as a different apartment mode leaves nothing to undo.
    _initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment() {
    if (_initialised)
        CoUninitialize();
}

std::vector<std::string> splitCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    if (!commandLine)
        return arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine, &count);
    if (!split)
        return arguments;
    for (int i = 1; i < count; ++i) // the first is the program
        arguments.push_back(utf8FromWide(split[i]));
    // CommandLineToArgvW returns one LocalAlloc block, freed once the strings are copied.
    LocalFree(split);
    return arguments;
}

std::vector<std::string> commandLineArguments() {
    return splitCommandLine(GetCommandLineW());
}

} // namespace karvi_win32
