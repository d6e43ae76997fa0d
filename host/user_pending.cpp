// IUser operations that the work in progress fills in; E_NOTIMPL until then.
#include "host/user.h"

HRESULT CUser::BuildStorageDeviceConfigurationFile(const std::string&, std::string*) {
  return E_NOTIMPL;
}
