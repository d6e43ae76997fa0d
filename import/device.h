// CDevice: the Device object standing for one storage device found by a scan.
#ifndef IMPORT_DEVICE_H_
#define IMPORT_DEVICE_H_

#include <memory>
#include <string>

#include "import/dev_obj.h"
#include "interfaces/zav_serve_lib.h"

class CDevice : public IDevice {
 public:
  // Binds the device object; done once, by the scan, before the object is shared.
  void SetDevice(std::unique_ptr<DevObj> device) { device_ = std::move(device); }
  DevObj* GetDevice() const { return device_.get(); }

  // Without a device every output stays untouched.
  HRESULT get_FriendlyName(std::string* pVal) override;
  HRESULT get_Id(std::string* pVal) override;
  // From the device's 30-second size cache; untouched when it cannot refresh.
  HRESULT get_TotalBytes(uint64_t* pVal) override;
  HRESULT get_UsedBytes(uint64_t* pVal) override;

 private:
  std::unique_ptr<DevObj> device_;
};

#endif  // IMPORT_DEVICE_H_
