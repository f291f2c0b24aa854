#include "transfer/zip_extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files.h"

using platform::Status;

bool ZipExtractor::DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status ZipExtractor::CreateDirectoryPath(const std::string& path) {
  return platform::MakeDirectories(path, 0777);
}

bool ZipExtractor::Step(ZipStatus done, Status* failure) {
  // Kept before the close below, so last_result() names the operation that failed and not the
  // outcome of closing.
  result_ = done.result;
  if (done.ok()) return true;
  *failure = std::move(done.status);
  reader_.Close().status.IgnoreError();
  return false;
}

Status ZipExtractor::Extract(const std::string& zip_path, const std::string& dest_dir) {
  // Returns before the first reader call leave last_result() as an earlier Extract left it.
  if (dest_dir.empty()) return Status::Error(EINVAL, "no destination");
  if (zip_path.empty()) return Status::Error(EINVAL, "no archive");
  struct stat st;
  if (stat(zip_path.c_str(), &st) != 0) return Status::FromErrno("stat " + zip_path);
  if (!DirectoryExists(dest_dir)) {
    if (Status made = CreateDirectoryPath(dest_dir); !made.ok()) return made;
  }

  Status failure;
  if (!Step(reader_.Open(zip_path), &failure)) return failure;
  if (!Step(reader_.SetBaseDirectory(dest_dir), &failure)) return failure;
  int count = 0;
  if (!Step(reader_.ItemCount(&count), &failure)) return failure;
  for (int i = 0; i < count; ++i) {
    if (!Step(reader_.GetItem(i, &item_), &failure)) return failure;
    if (!Step(reader_.UnzipItem(i, item_.name), &failure)) return failure;
  }
  // Not through Step, which would close the reader a second time on failure.
  ZipStatus closed = reader_.Close();
  result_ = closed.result;
  return closed.status;
}

Status UnZipArchive(const std::string& zip_path, const std::string& dest_dir) {
  struct stat st;
  if (zip_path.empty()) return Status::Error(EINVAL, "no archive");
  if (stat(zip_path.c_str(), &st) != 0) return Status::FromErrno("stat " + zip_path);
  ZipExtractor extractor;
  if (Status extracted = extractor.Extract(zip_path, dest_dir); !extracted.ok()) return extracted;
  // The archive is closed by now; a failed deletion is not the caller's concern.
  unlink(zip_path.c_str());
  return Status::Ok();
}
