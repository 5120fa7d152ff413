/*
 * Reaches four OLE functions through looked-up pointers. The first use of the table fills it, and
 * later calls share it. A caller enters the apartment, wraps its memory in a stream and decodes a
 * picture from that; for streams and pictures, a function that was not found gives the same null
 * as a call that failed.
 */
#include "OleLoading.h"

#include <olectl.h>

#include "LookUpFunction.h"
#include "SystemLibrary.h"

namespace gif {
namespace {

struct OleFunctions {
  using CreateStreamFn = HRESULT(WINAPI*)(HGLOBAL, BOOL, LPSTREAM*);
  using EnterApartmentFn = HRESULT(WINAPI*)(LPVOID, DWORD);
  using LeaveApartmentFn = void(WINAPI*)();
  using LoadPictureFn = HRESULT(WINAPI*)(LPSTREAM, LONG, BOOL, REFIID, LPVOID*);
  CreateStreamFn createStream = nullptr;
  EnterApartmentFn enterApartment = nullptr;
  LeaveApartmentFn leaveApartment = nullptr;
  LoadPictureFn loadPicture = nullptr;
};

// Loaded and looked up on first use, once.
const OleFunctions& Ole() {
  // A function-local static is initialised once even when threads race here; the others wait until
  // the lambda has returned.
  static const OleFunctions functions = [] {
    const HMODULE ole32 = LoadSystemLibrary(L"ole32.dll");
    const HMODULE oleaut32 = LoadSystemLibrary(L"oleaut32.dll");
    OleFunctions found;
    found.createStream = LookUpFunction<OleFunctions::CreateStreamFn>(ole32, "CreateStreamOnHGlobal");
    found.enterApartment = LookUpFunction<OleFunctions::EnterApartmentFn>(ole32, "CoInitializeEx");
    found.leaveApartment = LookUpFunction<OleFunctions::LeaveApartmentFn>(ole32, "CoUninitialize");
    found.loadPicture = LookUpFunction<OleFunctions::LoadPictureFn>(oleaut32, "OleLoadPicture");
    return found;
  }();
  return functions;
}

}  // namespace

ComPtr<IStream> StreamOver(HGLOBAL block, BOOL deleteOnRelease) {
  ComPtr<IStream> stream;
  const OleFunctions& ole = Ole();
  if (ole.createStream == nullptr || FAILED(ole.createStream(block, deleteOnRelease, stream.put()))) {
    stream.reset();
  }
  return stream;
}

ComPtr<IPicture> LoadPicture(IStream* stream, DWORD length) {
  ComPtr<IPicture> picture;
  const OleFunctions& ole = Ole();
  if (ole.loadPicture == nullptr ||
      FAILED(ole.loadPicture(stream, static_cast<LONG>(length), FALSE, IID_IPicture, picture.put_void()))) {
    picture.reset();
  }
  return picture;
}

LoadingApartment::LoadingApartment()
    : m_entered(Ole().enterApartment ? Ole().enterApartment(nullptr, COINIT_APARTMENTTHREADED) : E_NOTIMPL) {}

LoadingApartment::~LoadingApartment() {
  // Only a successful entry is paired with a leave. S_FALSE, for a thread already in such an
  // apartment, counts as success; a refused mode or the E_NOTIMPL set above does not.
  if (SUCCEEDED(m_entered) && Ole().leaveApartment) Ole().leaveApartment();
}

}  // namespace gif
