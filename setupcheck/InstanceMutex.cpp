#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "InstanceMutex.h"

#include "CorvanaIdentity.h"

using setup_rules::NameFacts;
using setup_rules::NameLookup;

namespace {

constexpr wchar_t kName[] = CORVANA_SCANNER_MUTEX;
// Owner the Administrators; full access for SYSTEM and the Administrators, none for anybody else,
// and nothing inherited. A token that is not elevated may not name the Administrators as owner
// (ERROR_INVALID_OWNER): such a scanner's mutex keeps its default owner, and counts for nobody.
constexpr wchar_t kOwnDescriptor[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr wchar_t kDefaultOwnerDescriptor[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

std::wstring OwnerOf(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return {};
  const LocalBlock keptDescriptor(descriptor);
  wchar_t* text = nullptr;
  if (owner == nullptr || !::ConvertSidToStringSidW(owner, &text)) return {};
  const LocalBlock keptText(text);
  return text;
}

NameLookup LookupOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return NameLookup::Absent;
    case ERROR_ACCESS_DENIED: return NameLookup::AccessDenied;
    case ERROR_INVALID_HANDLE: return NameLookup::OtherKind;  // the name holds another type of object
    default: return NameLookup::Failed;
  }
}

// The name's owner, through a handle that asks for nothing but reading it: our own mutex grants
// that to SYSTEM and the Administrators.
NameFacts LookUp() {
  const KernelHandle mutex(::OpenMutexW(READ_CONTROL, FALSE, kName));
  if (!mutex) return {LookupOf(::GetLastError()), {}};
  return {NameLookup::Opened, OwnerOf(mutex.get())};
}

// Creates the mutex initially owned, or opens the one that exists; the error of the call.
KernelHandle Create(const wchar_t* sddl, DWORD& error) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    error = ::GetLastError();
    return {};
  }
  const LocalBlock keptDescriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  KernelHandle mutex(::CreateMutexW(&attributes, TRUE, kName));
  error = ::GetLastError();
  return mutex;
}

}  // namespace

InstanceMutex CreateInstanceMutex() {
  InstanceMutex result;
  DWORD error = 0;
  KernelHandle mutex = Create(kOwnDescriptor, error);
  if (!mutex && error == ERROR_INVALID_OWNER) mutex = Create(kDefaultOwnerDescriptor, error);
  if (mutex && error != ERROR_ALREADY_EXISTS) {
    result.held = std::move(mutex);
    return result;
  }
  if (mutex) {
    result.found = {NameLookup::Opened, OwnerOf(mutex.get())};
    return result;
  }
  // Not created and not opened: denied, or taken by something that is no mutex. Read the owner
  // where the name lets us.
  result.found = error == ERROR_ACCESS_DENIED ? LookUp() : NameFacts{LookupOf(error), {}};
  if (result.found.lookup == NameLookup::Absent) result.found.lookup = NameLookup::Failed;  // gone meanwhile
  return result;
}

NameFacts LookUpInstanceMutex() { return LookUp(); }
