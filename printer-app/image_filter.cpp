/*
 * Decodes a JPEG or PNG file into one block of 8-bit grey or RGB pixels and has PAPPL print it
 * through the driver's raster callbacks. PrintImage picks the decoder by the job's format; both
 * decoders check the size before reserving pixel memory and report failure through sError. On an
 * error the two libraries leave by longjmp back into the decoder, which destroys the library's
 * state there, while the pixel memory belongs to the caller's Image.
 */
#include "image_filter.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "driver.h"

namespace ztk::printerapp {
namespace {

struct Image {
  int nWidth = 0;
  int nHeight = 0;
  int nDepth = 3;  // 1 grey, 3 sRGB
  // Stays 0 when the file gives no usable density.
  int nPpi = 0;
  std::vector<unsigned char> aPixels;
  // The decoders' working rows. They live here, outside the decoders'
  // frames, because an error leaves a decoder by longjmp, which runs no
  // destructor.
  std::vector<unsigned char> aRow;
  std::vector<unsigned char*> aRows;
};

struct FileCloser {
  void operator()(std::FILE* p) const { std::fclose(p); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool SizeAllowed(long nWidth, long nHeight, int nDepth, std::string& sError) {
  // Sides are tested first and the product is formed in size_t, as a large image's byte count may
  // not fit an int.
  if (nWidth < 1 || nHeight < 1 || nWidth > kMaxImageSide || nHeight > kMaxImageSide ||
      static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * static_cast<size_t>(nDepth) > kMaxImageBytes) {
    sError = "the image is " + std::to_string(nWidth) + " x " + std::to_string(nHeight) +
             " pixels, more than the printer application takes (" + std::to_string(kMaxImageSide) + " a side)";
    return false;
  }
  return true;
}

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to the manager, and JpegFail casts it
  // to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string sMessage;
};

void JpegFail(j_common_ptr pInfo) {
  auto* pError = reinterpret_cast<JpegError*>(pInfo->err);
  char aText[JMSG_LENGTH_MAX];
  (*pInfo->err->format_message)(pInfo, aText);
  pError->sMessage = aText;
  // libjpeg's error_exit may not return, and its default ends the process; the jump ends just this
  // decoding.
  std::longjmp(pError->jump, 1);
}

// Warnings (a file that ends early, damaged data) count as errors: the
// decoder would make up the missing part.
void JpegMessage(j_common_ptr pInfo, int nLevel) {
  // Negative levels are warnings; the others are trace messages, which are dropped.
  if (nLevel < 0) JpegFail(pInfo);
}

bool DecodeJpeg(std::FILE* pFile, Image& image, std::string& sError) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegMessage;
  // Set before the first libjpeg call that can fail; later failures land here with a non-zero
  // value.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    sError = "the JPEG file is damaged: " + error.sMessage;
    image.aPixels.clear();
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, pFile);
  jpeg_read_header(&info, TRUE);
  const bool bCmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  image.nDepth = info.num_components == 1 ? 1 : 3;
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so those files come out with four channels
  // and are reduced to three below.
  info.out_color_space = bCmyk ? JCS_CMYK : image.nDepth == 1 ? JCS_GRAYSCALE : JCS_RGB;
  if (!SizeAllowed(info.image_width, info.image_height, bCmyk ? 4 : image.nDepth, sError)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (info.density_unit == 1) image.nPpi = info.X_density;
  // Dots per centimetre turned into dots per inch and rounded: 118 gives 299.72 + 0.5, cut to 300.
  if (info.density_unit == 2) image.nPpi = static_cast<int>(info.X_density * 2.54 + 0.5);
  jpeg_start_decompress(&info);
  image.nWidth = static_cast<int>(info.output_width);
  image.nHeight = static_cast<int>(info.output_height);
  const size_t nStride = static_cast<size_t>(image.nWidth) * static_cast<size_t>(info.output_components);
  std::vector<unsigned char>& aRow = image.aRow;
  aRow.resize(nStride);
  image.aPixels.resize(static_cast<size_t>(image.nWidth) * image.nHeight * image.nDepth);
  for (int y = 0; info.output_scanline < info.output_height; ++y) {
    JSAMPROW pRow = aRow.data();
    jpeg_read_scanlines(&info, &pRow, 1);
    unsigned char* pOut = &image.aPixels[static_cast<size_t>(y) * image.nWidth * image.nDepth];
    if (!bCmyk) {
      std::memcpy(pOut, aRow.data(), nStride);
      continue;
    }
    // Adobe's CMYK JPEGs hold inverted inks: each channel times K.
    for (int x = 0; x < image.nWidth; ++x) {
      const unsigned char* p = &aRow[static_cast<size_t>(x) * 4];
      // 255 means no ink, so the product is the light left over: 200 with K at 128 gives 25600 /
      // 255 = 100, and K at 0 gives black.
      for (int c = 0; c < 3; ++c) pOut[x * 3 + c] = static_cast<unsigned char>(p[c] * p[3] / 255);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct PngState {
  std::jmp_buf jump;
  std::string sMessage;
};

void PngFail(png_structp pPng, png_const_charp pszMessage) {
  auto* pState = static_cast<PngState*>(png_get_error_ptr(pPng));
  pState->sMessage = pszMessage;
  std::longjmp(pState->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool DecodePng(std::FILE* pFile, Image& image, std::string& sError) {
  PngState state;
  png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngFail, PngWarning);
  png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
  if (pInfo == nullptr) {
    png_destroy_read_struct(&pPng, nullptr, nullptr);
    sError = "no memory for the PNG decoder";
    return false;
  }
  if (setjmp(state.jump) != 0) {
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    // A message from SizeAllowed is already in sError and says more than the "too large" text
    // passed to png_error.
    if (sError.empty()) sError = "the PNG file is damaged: " + state.sMessage;
    image.aPixels.clear();
    return false;
  }
  png_init_io(pPng, pFile);
  // Lets png_read_info refuse an oversized header before SizeAllowed is reached.
  png_set_user_limits(pPng, kMaxImageSide, kMaxImageSide);
  png_read_info(pPng, pInfo);
  const png_uint_32 nWidth = png_get_image_width(pPng, pInfo);
  const png_uint_32 nHeight = png_get_image_height(pPng, pInfo);
  const int nType = png_get_color_type(pPng, pInfo);
  image.nDepth = (nType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
  if (!SizeAllowed(nWidth, nHeight, image.nDepth, sError)) png_error(pPng, "too large");
  // 8 bits, no palette, alpha laid over white paper.
  png_set_expand(pPng);
  png_set_strip_16(pPng);
  png_color_16 white{};
  white.red = white.green = white.blue = white.gray = 255;
  png_set_background(pPng, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  png_set_interlace_handling(pPng);
  png_read_update_info(pPng, pInfo);
  // The rows below are spaced for nDepth channels; a larger count from libpng would write past
  // them.
  if (png_get_channels(pPng, pInfo) != image.nDepth) png_error(pPng, "unexpected channel count");
  image.nWidth = static_cast<int>(nWidth);
  image.nHeight = static_cast<int>(nHeight);
  png_uint_32 nXRes = 0;
  png_uint_32 nYRes = 0;
  int nUnit = 0;
  if (png_get_pHYs(pPng, pInfo, &nXRes, &nYRes, &nUnit) != 0 && nUnit == PNG_RESOLUTION_METER) {
    // Pixels per metre turned into pixels per inch: 11811 gives 299.9994 + 0.5, cut to 300.
    image.nPpi = static_cast<int>(nXRes * 0.0254 + 0.5);
  }
  image.aPixels.resize(static_cast<size_t>(nWidth) * nHeight * image.nDepth);
  image.aRows.resize(nHeight);
  for (png_uint_32 y = 0; y < nHeight; ++y) {
    image.aRows[y] = &image.aPixels[static_cast<size_t>(y) * nWidth * image.nDepth];
  }
  // Goes over the image several times when the file is interlaced, which is why it gets the rows
  // of the whole image at once.
  png_read_image(pPng, image.aRows.data());
  png_read_end(pPng, nullptr);
  png_destroy_read_struct(&pPng, &pInfo, nullptr);
  return true;
}

}  // namespace

bool PrintImage(pappl_job_t* pJob, pappl_device_t* pDevice, void*) {
  const char* pszFormat = papplJobGetFormat(pJob);
  File file(std::fopen(papplJobGetFilename(pJob), "rb"));
  Image image;
  std::string sError;
  // Whatever is not marked as PNG goes to the JPEG decoder, a missing format too.
  const bool bPng = pszFormat != nullptr && std::strcmp(pszFormat, "image/png") == 0;
  if (!file) sError = "cannot open the document";
  if (!file || !(bPng ? DecodePng(file.get(), image, sError) : DecodeJpeg(file.get(), image, sError))) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Cannot print the image: %s.", sError.c_str());
    papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    papplJobSetMessage(pJob, "Cannot print the image: %s.", sError.c_str());
    return false;
  }
  file.reset();
  pappl_pr_options_t* pOptions = papplJobCreatePrintOptions(pJob, 1, image.nDepth == 3);
  if (pOptions == nullptr) return false;
  const bool bOk = papplJobFilterImage(pJob, pDevice, pOptions, image.aPixels.data(), image.nWidth, image.nHeight,
                                       image.nDepth, image.nPpi, true);
  papplJobDeletePrintOptions(pOptions);
  // EndLeftoverRasterJob stands first because && would skip it after a failed print, which is just
  // when a JobRun may be left behind. A leftover makes the result false.
  return EndLeftoverRasterJob(pJob) && bOk;
}

}  // namespace ztk::printerapp
