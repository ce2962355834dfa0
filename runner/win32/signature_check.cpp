/*
 * Verifies Authenticode signatures through WinVerifyTrust, either directly or on a detached thread
 * that posts the result back to a window. startSignatureCheck hands a heap WorkerInput to
 * signatureWorker, which runs verifyFileSignature and posts signatureResultMessage carrying a heap
 * SignatureResult; the receiving window reclaims it with takeSignatureResult. Each heap object
 * changes owner once: to the thread when CreateThread succeeds, to the window when PostMessageW
 * succeeds, and otherwise its unique_ptr frees it where it was made.
 */
#include "signature_check.h"

// clang-format off
#include <wintrust.h>
#include <softpub.h>
#include <wincrypt.h>
// clang-format on

namespace karvi_win32 {

namespace {

struct WorkerInput {
    HWND window;
    unsigned long long requestId;
    std::wstring path;
};

// The common name of the first signer's signing certificate; "" when there is none.
std::wstring signerName(HANDLE stateData) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return {};
    // Signer index 0 and no counter-signer: only the first signer is consulted.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    // Index 0 of the signer's chain is its own signing certificate, not an issuer.
    CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
    if (!certificate || !certificate->pCert)
        return {};
    wchar_t name[256] = {};
    char commonName[] = szOID_COMMON_NAME;
    const DWORD length =
        CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, commonName, name, 256);
    // The returned length counts the terminating null, so 1 means an empty name.
    return length > 1 ? std::wstring(name) : std::wstring();
}

DWORD WINAPI signatureWorker(LPVOID parameter) {
    std::unique_ptr<WorkerInput> input(static_cast<WorkerInput*>(parameter));
    // Blocks this worker thread for the whole verification; the main thread is never touched.
    auto result = std::make_unique<SignatureResult>(verifyFileSignature(input->path));
    if (PostMessageW(input->window, signatureResultMessage, static_cast<WPARAM>(input->requestId),
                     reinterpret_cast<LPARAM>(result.get())))
        result.release(); // the window owns it now
    return 0;
}

} // namespace

SignatureResult verifyFileSignature(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    file.hFile = nullptr;
    file.pgKnownSubject = nullptr;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // VERIFY keeps the state data open so the signer can be read from it; the CLOSE call below
    // must follow on every path.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust there is no interactive user.
    const HWND noInterface = static_cast<HWND>(INVALID_HANDLE_VALUE);
    SignatureResult result;
    result.status = WinVerifyTrust(noInterface, &action, &data);
    if (result.status == 0)
        result.signer = signerName(data.hWVTStateData);

    data.dwStateAction = WTD_STATEACTION_CLOSE; // releases the verification state
    WinVerifyTrust(noInterface, &action, &data);
    return result;
}

bool startSignatureCheck(HWND window, unsigned long long requestId, std::wstring path) {
    auto input = std::make_unique<WorkerInput>(WorkerInput{window, requestId, std::move(path)});
    // Until CreateThread succeeds this function still owns `input`, so a failed start frees it
    // here.
    HANDLE thread = CreateThread(nullptr, 0, signatureWorker, input.get(), 0, nullptr);
    if (!thread)
        return false;
    input.release();     // the worker owns it now
    CloseHandle(thread); // detached
    return true;
}

std::unique_ptr<SignatureResult> takeSignatureResult(LPARAM lParam) {
    // Call exactly once per posted message: the pointer is the one signatureWorker released.
    return std::unique_ptr<SignatureResult>(reinterpret_cast<SignatureResult*>(lParam));
}

} // namespace karvi_win32
