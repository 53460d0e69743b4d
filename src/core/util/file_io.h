// Files the tool writes and reads, done one safe way everywhere.
//
// Writes: the tool often runs as root in shared folders, so a fixed-name file (TempDBS.bin, a
// dump, a report) is never written through a symbolic link planted at its name: the link itself is
// replaced. Every write is checked; a full disk is a failure the caller reports, never "done".
//
// Reads: INI, pattern and record files are read whole, so each kind has a size limit and a file
// above it is refused with a clear error instead of exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::core {

// A file opened for writing without following a link at its name. Create replaces an existing
// file (or link); Append opens an existing regular file (creating it when missing) and refuses a
// link. Write and Close report the first failure; Error() describes it ("No space left on
// device").
class OutputFile {
 public:
  // CreateReadable: as Create, and the descriptor may also be read (pread) afterwards.
  enum class Mode { Create, Append, CreateReadable };
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  bool Open(const std::string& path, Mode mode = Mode::Create);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes all of data (retrying short writes); false on the first failure.
  bool Write(const void* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Closes; false when the close (or an earlier write) failed.
  bool Close();
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // The open descriptor, for positioned writes and reads (-1 when not open).
  int Descriptor() const { return fd_; }

 private:
  void Fail(const char* what);
  int fd_ = -1;
  bool failed_ = false;
  std::string path_;
  std::string error_;
};

// Creates (or replaces) path with data; an empty string on success, else the reason.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size);
inline std::string WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
  return WriteWholeFile(path, data.data(), data.size());
}
inline std::string WriteWholeFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text.data(), text.size());
}

// Size limits of the inputs the tool reads whole.
constexpr size_t kMaxConfigFileSize = 16u << 20;  // INI files, LogSetting.dat, scripts
constexpr size_t kMaxRecordFileSize = 64u << 20;  // saved records, images, dumps read back

// Reads a regular file of at most maxSize bytes into out. An empty string on success, else the
// reason ("... is larger than N bytes", "No such file or directory"). Devices and FIFOs are
// refused: their size is not known before reading.
std::string ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& out);
std::string ReadWholeFile(const std::string& path, size_t maxSize, std::string& out);

}  // namespace talvo::core
