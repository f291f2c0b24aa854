#include "transfer/zip_extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/last_error.h"

bool ZipExtractor::DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZipExtractor::CreateDirectoryPath(const std::string& path) {
  if (platform::MakeDirectories(path, 0777)) return true;
  platform::SetLastErrorFromErrno();
  return false;
}

bool ZipExtractor::Fail(ZipResult r) {
  result_ = r;
  reader_.Close();
  return false;
}

bool ZipExtractor::Extract(const std::string& zip_path, const std::string& dest_dir) {
  if (dest_dir.empty() || zip_path.empty()) return false;
  struct stat st;
  if (stat(zip_path.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno();
    return false;
  }
  if (!DirectoryExists(dest_dir) && !CreateDirectoryPath(dest_dir)) return false;

  if ((result_ = reader_.Open(zip_path)) != ZipResult::kOk) return false;
  if ((result_ = reader_.SetBaseDirectory(dest_dir)) != ZipResult::kOk) return Fail(result_);
  int count = 0;
  if ((result_ = reader_.ItemCount(&count)) != ZipResult::kOk) return Fail(result_);
  for (int i = 0; i < count; ++i) {
    if ((result_ = reader_.GetItem(i, &item_)) != ZipResult::kOk) return Fail(result_);
    if ((result_ = reader_.UnzipItem(i, item_.name)) != ZipResult::kOk) return Fail(result_);
  }
  result_ = reader_.Close();
  return true;
}

bool UnZipArchive(const std::string& zip_path, const std::string& dest_dir) {
  struct stat st;
  if (zip_path.empty() || stat(zip_path.c_str(), &st) != 0) return false;
  ZipExtractor extractor;
  if (!extractor.Extract(zip_path, dest_dir)) return false;
  // The archive is closed by now; a failed deletion is not the caller's concern.
  unlink(zip_path.c_str());
  return true;
}
