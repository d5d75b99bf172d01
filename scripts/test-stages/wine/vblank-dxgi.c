// A stand-in dxgi.dll for running the Windows application under wine.
//
// JUCE 7 on Windows hands a window's pending repaints to the system only when
// a thread waiting in IDXGIOutput::WaitForVBlank reports a vertical blank.
// Wine 8's WaitForVBlank is a stub that fails at once, so under wine nothing
// is repainted after a window's first paint. This library forwards
// CreateDXGIFactory to wine's own dxgi.dll and replaces WaitForVBlank on its
// outputs with a 60 Hz wait that succeeds, so that the smoke test can watch
// the front panel repaint. It is test scaffolding only: it is loaded by the
// wine run of scripts/test-stages/60-windows.sh (WINEDLLOVERRIDES dxgi=n,b,
// from the test's own copy of the application's folder) and never shipped.

#define COBJMACROS
#include <windows.h>
#include <dxgi.h>

typedef HRESULT (WINAPI* CreateFactoryFunction) (REFIID, void**);
static CreateFactoryFunction systemCreateFactory;

static HRESULT STDMETHODCALLTYPE waitForVBlank (IDXGIOutput* output)
{
    (void) output;
    Sleep (16);
    return S_OK;
}

// Wine's outputs share one function table: replace the entry in it.
static void replaceWaitForVBlank (IDXGIFactory* factory)
{
    IDXGIAdapter* adapter;

    for (UINT a = 0; IDXGIFactory_EnumAdapters (factory, a, &adapter) == S_OK; ++a)
    {
        IDXGIOutput* output;

        for (UINT o = 0; IDXGIAdapter_EnumOutputs (adapter, o, &output) == S_OK; ++o)
        {
            void** entry = (void**) &output->lpVtbl->WaitForVBlank;
            DWORD protection;

            if (*entry != (void*) waitForVBlank
                && VirtualProtect (entry, sizeof *entry, PAGE_READWRITE, &protection))
            {
                *entry = (void*) waitForVBlank;
                VirtualProtect (entry, sizeof *entry, protection, &protection);
            }

            IDXGIOutput_Release (output);
        }

        IDXGIAdapter_Release (adapter);
    }
}

HRESULT WINAPI CreateDXGIFactory (REFIID riid, void** factory)
{
    if (systemCreateFactory == NULL)
    {
        char path[MAX_PATH + 16];
        const UINT length = GetSystemDirectoryA (path, MAX_PATH);

        if (length == 0 || length >= MAX_PATH)
            return E_FAIL;

        lstrcatA (path, "\\dxgi.dll");
        HMODULE system = LoadLibraryA (path);

        if (system == NULL)
            return E_FAIL;

        systemCreateFactory = (CreateFactoryFunction) (void*) GetProcAddress (system, "CreateDXGIFactory");

        if (systemCreateFactory == NULL)
            return E_FAIL;
    }

    const HRESULT result = systemCreateFactory (riid, factory);

    if (SUCCEEDED (result))
        replaceWaitForVBlank ((IDXGIFactory*) *factory);

    return result;
}
