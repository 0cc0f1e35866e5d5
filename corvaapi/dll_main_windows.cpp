#include <windows.h>

#include <openssl/crypto.h>

// OpenSSL keeps some kilobytes for every thread that has used it, the host's threads included. Linked statically on
// Windows, it does not learn of a thread's end by itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    if (reason == DLL_THREAD_DETACH)
        OPENSSL_thread_stop();
    return TRUE;
}
