#include <windows.h>

#include <openssl/crypto.h>

// Linked statically, OpenSSL learns neither of a thread's end nor of its own. It keeps some kilobytes for every thread
// that has used it, the host's included, and some hundred for itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* processIsExiting)
{
    if (reason == DLL_THREAD_DETACH)
        OPENSSL_thread_stop();
    // An exit kills the other threads wherever they are, perhaps while they hold one of OpenSSL's locks.
    if (reason == DLL_PROCESS_DETACH && !processIsExiting)
        OPENSSL_cleanup();
    return TRUE;
}
