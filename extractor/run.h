// One whole extractor job: lists, image checks, SHA-1 verdict, plan, files, manifest.
// Fails through `ostrum::fail`; returns only on success.
#pragma once
#include <string>

#include "extractor/image_reader.h"
#include "extractor/options.h"

namespace ostrum {

void run(const Options& options);

// The SHA-1 of the whole image with "PROGRESS verify" lines.
std::string hash_image(const ImageReader& image);

}  // namespace ostrum
