// The product information on the master: its load at start and GetProductInfo.
#include "common/auto_cs_lock.h"
#include "host/product_info.h"
#include "host/zav_master.h"
#include "platform/file_system.h"

// Reads the product information file from the module's folder, decodes it and keeps the texts on
// the master, where GetProductInfo later picks one by its enum value. Both hold SettingsLock, so a
// reader does not meet a half-replaced set.
bool CZAVMaster::LoadProductInfo() {
  CAutoCsLock hold(&SettingsLock);
  platform::Result<platform::File> file =
      platform::File::Open(ModuleFolder + kProductInfoFileName, platform::File::Mode::kRead);
  if (!file.ok()) return false;
  std::string bytes(kProductInfoMaxBytes, '\0');
  platform::Result<size_t> read = file->Read(bytes.data(), bytes.size());
  if (!read.ok() || *read == 0) return false;
  // Cut to the bytes actually read, so that the padding is not decoded.
  bytes.resize(*read);
  ProductInfoTexts texts;
  // Decoded into a local first: on failure the members keep their previous values.
  if (!DecodeProductInfo(bytes, ProductInfoKey(), &texts)) return false;
  ProductVersion = texts.ProductVersion;
  FullProductName = texts.FullProductName;
  ShortProductName = texts.ShortProductName;
  PurchaseURL = texts.PurchaseURL;
  LatestVersionURL = texts.LatestVersionURL;
  ProductSku = texts.ProductSku;
  ProductTla = texts.ProductTla;
  return true;
}

HRESULT CZAVMaster::GetProductInfo(ProductInfo ProdInfo, std::string* Info) {
  CAutoCsLock hold(&SettingsLock);
  switch (ProdInfo) {
    case PI_Full_Name: *Info = FullProductName; break;
    case PI_Short_Name: *Info = ShortProductName; break;
    case PI_Version_Number: *Info = ProductVersion; break;
    case PI_Purchase_Url: *Info = PurchaseURL; break;
    // The one numeric field here, returned as decimal text.
    case PI_Sku: *Info = std::to_string(ProductSku); break;
    default: break;  // unknown values leave the caller's text alone
  }
  return S_OK;
}
