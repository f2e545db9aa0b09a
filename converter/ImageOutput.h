// The image file Quillon writes. A regular file is written beside the
// output under a temporary name and renamed over it only when complete, so
// a failed conversion (a full disk, a bad executable) leaves an existing
// image as it was; a new output is left behind empty, as the converter has
// always done. A device or FIFO named as the output is written in place.
#pragma once

#include <cstdio>
#include <string>

class CImageOutput {
  public:
    explicit CImageOutput(std::string path);
    // Removes the temporary file of an output neither committed nor abandoned.
    ~CImageOutput();
    CImageOutput(const CImageOutput&) = delete;
    CImageOutput& operator=(const CImageOutput&) = delete;

    // The stream to write the image to; null when the output cannot be created.
    std::FILE* Open();
    // Closes the stream and puts the image in place; false when that failed
    // (the output is then left as after Abandon).
    bool Commit();
    // Closes the stream and drops what was written: an existing output is
    // kept, a new one is left empty.
    void Abandon();

  private:
    // Removes or empties the temporary file, as Abandon tells.
    void Drop();

    std::string path_;  // the output as given
    std::string target_;  // the file renamed over: the output, or what its symlink names
    std::string temporary_;
    bool existed_ = false;
    std::FILE* stream_ = nullptr;
};
