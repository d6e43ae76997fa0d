// CFileHost: the object through which remote clients use the host. Every
// request reaches the shared state through the master it was made with; the
// object holds only the running digests of the uploads sent through it, which
// no answer depends on.
#ifndef FILEHOST_FILE_HOST_H_
#define FILEHOST_FILE_HOST_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filehost/running_digests.h"
#include "interfaces/zav_serve_lib.h"

class CZAVMaster;

class CFileHost : public IFileHost {
 public:
  // `master` outlives the file host.
  explicit CFileHost(CZAVMaster* master) : master_(master) {}

  // The master's cancel-request flag (not its offline flag).
  HRESULT get_Offline(VARIANT_BOOL* pVal) override;
  // Whether the IP filter ranges block the address; records a blocked one.
  HRESULT IsIPAddressBlocked(const std::string& SourceIPAddress, VARIANT_BOOL* IsBlocked) override;

  // Every request returns S_OK; its outcome is the answer's status.
  HRESULT Login(const std::string& IPAddress, const std::string& HostName,
                const std::string& UserId, int32_t PayloadVersion, std::span<const uint8_t> Payload,
                ByteArray* Response) override;
  HRESULT Logout(const std::string& IPAddress, const std::string& HostName,
                 const std::string& UserId, int32_t PayloadVersion,
                 std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT GetStats(const std::string& UserId, int32_t PayloadVersion,
                   std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT UploadPiece(const std::string& UserId, int32_t PayloadVersion,
                      std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT UploadFinalize(const std::string& UserId, int32_t PayloadVersion,
                         std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT DownloadInitialize(const std::string& UserId, int32_t PayloadVersion,
                             std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT DownloadPiece(const std::string& UserId, int32_t PayloadVersion,
                        std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT DeleteFile(const std::string& UserId, int32_t PayloadVersion,
                     std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT DeleteFolder(const std::string& UserId, int32_t PayloadVersion,
                       std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT RenameFile(const std::string& UserId, int32_t PayloadVersion,
                     std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT RenameFolder(const std::string& UserId, int32_t PayloadVersion,
                       std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT GetFileInfo(const std::string& UserId, int32_t PayloadVersion,
                      std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT GetFolderInfo(const std::string& UserId, int32_t PayloadVersion,
                        std::span<const uint8_t> Payload, ByteArray* Response) override;
  HRESULT SyncDatabase(const std::string& UserId, int32_t PayloadVersion,
                       std::span<const uint8_t> Payload, ByteArray* Response) override;

  const RunningDigests& upload_digests() const { return upload_digests_; }

 private:
  CZAVMaster* const master_;
  // An upload finalized through another object reads its pieces back.
  RunningDigests upload_digests_;
};

#endif  // FILEHOST_FILE_HOST_H_
