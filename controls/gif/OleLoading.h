// The OLE picture loader and the streams and apartment it needs, from ole32 and oleaut32 loaded
// with the first picture rather than at every start: a program that shows no animation (the
// scanner on a machine that needs no check) never loads them, and ole32 brings combase and rpcrt4
// with it. The libraries stay loaded for the life of the process, since the pictures and streams
// they make run their code.
//
// Usage:
//   const gif::LoadingApartment apartment;            // around one or many loads
//   ComPtr<IStream> stream = gif::StreamOver(block, TRUE);
//   ComPtr<IPicture> picture = stream ? gif::LoadPicture(stream.get(), length) : nullptr;
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "Com.h"

namespace gif {

// A read stream over a global block (releasing the stream frees the block when deleteOnRelease
// is TRUE); null when it cannot be made or ole32 is not there.
ComPtr<IStream> StreamOver(HGLOBAL block, BOOL deleteOnRelease);

// The picture decoded from length bytes of the stream; null when it fails or the loader is not
// there.
ComPtr<IPicture> LoadPicture(IStream* stream, DWORD length);

// This thread in a single-threaded apartment while the object lives, as ComApartment does.
class LoadingApartment {
 public:
  LoadingApartment();
  LoadingApartment(const LoadingApartment&) = delete;
  LoadingApartment& operator=(const LoadingApartment&) = delete;
  ~LoadingApartment();

 private:
  HRESULT m_entered;
};

}  // namespace gif
