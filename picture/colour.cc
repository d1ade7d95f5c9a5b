#include "picture/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "picture/threads.h"

namespace {

constexpr std::string_view AsSrgb = "; die Farben werden als sRGB genommen";

// Little CMS reports a refusal by its result; its own words would be English.
void IgnoreLcmsMessage(cmsContext, cmsUInt32Number, const char*) {}

struct Chromaticities {
  cmsCIExyY white;
  cmsCIExyYTRIPLE primaries;
};

// The primaries of H.273 that cameras and phones use: BT.709 (sRGB), BT.2020, Display P3.
bool FindPrimaries(int code, Chromaticities& found) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  switch (code) {
    case 1:
      found = {d65, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}};
      return true;
    case 9:
      found = {d65, {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}};
      return true;
    case 12:
      found = {d65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}};
      return true;
    default:
      return false;
  }
}

// The transfer curves of H.273 that are a power law with a linear foot; not PQ or HLG. The
// curves of video (BT.709, BT.601, BT.2020) are taken as sRGB's, the way displays show them.
cmsToneCurve* BuildTransfer(int code) {
  switch (code) {
    case 1:
    case 6:
    case 13:
    case 14:
    case 15: {
      const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    case 4:
      return cmsBuildGamma(nullptr, 2.2);
    case 5:
      return cmsBuildGamma(nullptr, 2.8);
    case 8:
      return cmsBuildGamma(nullptr, 1.0);
    default:
      return nullptr;
  }
}

cmsHPROFILE BuildRgbProfile(const Chromaticities& chromaticities, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile =
      cmsCreateRGBProfile(&chromaticities.white, &chromaticities.primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

struct SourceProfile {
  cmsHPROFILE profile = nullptr;  // nullptr: nothing to convert, or `warning` says why not
  std::string warning;
};

SourceProfile FromCodePoints(const ColourSource& source) {
  SourceProfile found;
  const int primaries = source.primaries == 2 ? 1 : source.primaries;  // 2: unspecified
  const int transfer = source.transfer == 2 ? 13 : source.transfer;
  const bool srgb_curve =
      transfer == 1 || transfer == 6 || transfer == 13 || transfer == 14 || transfer == 15;
  if (primaries == 1 && srgb_curve) return found;
  Chromaticities chromaticities;
  cmsToneCurve* curve =
      FindPrimaries(primaries, chromaticities) ? BuildTransfer(transfer) : nullptr;
  if (curve == nullptr) {
    found.warning = std::string("die Farbangaben des Bildes (") + source.coding +
                    ": Primärfarben " + std::to_string(source.primaries) + ", Übertragung " +
                    std::to_string(source.transfer) + ") werden nicht unterstützt" +
                    std::string(AsSrgb);
    return found;
  }
  found.profile = BuildRgbProfile(chromaticities, curve);
  return found;
}

// PNG's gAMA, with cHRM's primaries or else sRGB's. A gamma of about 1/2.2 alone is how
// encoders mark sRGB.
SourceProfile FromGamma(const ColourSource& source) {
  SourceProfile found;
  const double* c = source.chromaticities;
  const bool primaries_given = c[0] > 0 && c[1] > 0;
  if (!primaries_given && std::abs(source.gamma - 45455) < 1000) return found;
  Chromaticities chromaticities;
  FindPrimaries(1, chromaticities);
  if (primaries_given) {
    chromaticities = {{c[0], c[1], 1.0}, {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}}};
  }
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 100000.0 / source.gamma);
  if (curve != nullptr) found.profile = BuildRgbProfile(chromaticities, curve);
  if (found.profile == nullptr) {
    found.warning = "die Angaben von gAMA und cHRM ergeben keine Farben" + std::string(AsSrgb);
  }
  return found;
}

SourceProfile FindSourceProfile(const ColourSource& source) {
  SourceProfile found;
  if (source.linked) {
    found.warning =
        "das Bild verweist auf ein Farbprofil in einer anderen Datei, die nicht "
        "geöffnet wird" +
        std::string(AsSrgb);
  } else if (source.oversized != 0) {
    found.warning = "das eingebettete Farbprofil ist mit " + std::to_string(source.oversized) +
                    " Byte größer als jedes echte (höchstens " +
                    std::to_string(LargestColourProfile >> 20) + " MiB)" + std::string(AsSrgb);
  } else if (source.broken) {
    found.warning = "das eingebettete Farbprofil ist unvollständig" + std::string(AsSrgb);
  } else if (source.primaries != 0 || source.transfer != 0) {
    return FromCodePoints(source);
  } else if (!source.profile.empty()) {
    found.profile = cmsOpenProfileFromMem(source.profile.data(),
                                          static_cast<cmsUInt32Number>(source.profile.size()));
    if (found.profile == nullptr) {
      found.warning = "das eingebettete Farbprofil ist beschädigt (Little CMS liest es nicht)" +
                      std::string(AsSrgb);
    }
  } else if (source.gamma > 0 && !source.srgb) {
    return FromGamma(source);
  }
  return found;
}

// Converts the rows of `picture` one after another on each thread that runs it.
struct Conversion {
  Picture* picture = nullptr;
  cmsHTRANSFORM transform = nullptr;
  bool grey = false;
  std::atomic<int32_t> next_row{0};
};

void ConvertRows(Conversion& conversion) {
  Picture& picture = *conversion.picture;
  const auto width = static_cast<size_t>(picture.width);
  // Grey values are gathered on the stack: a worker takes no memory that could run out.
  constexpr size_t GreyRun = 1024;
  uint8_t grey[GreyRun];
  for (int32_t y = conversion.next_row++; y < picture.height; y = conversion.next_row++) {
    uint8_t* row = &picture.rgb[RgbOffset(y, picture.width, 0)];
    if (!conversion.grey) {
      cmsDoTransform(conversion.transform, row, row, static_cast<cmsUInt32Number>(width));
      continue;
    }
    for (size_t start = 0; start < width; start += GreyRun) {
      const size_t count = std::min(GreyRun, width - start);
      for (size_t x = 0; x < count; ++x) grey[x] = row[(start + x) * 3 + 1];
      cmsDoTransform(conversion.transform, grey, row + start * 3,
                     static_cast<cmsUInt32Number>(count));
    }
  }
}

}  // namespace

std::string ConvertToSrgb(Picture& picture, const ColourSource& source) {
  cmsSetLogErrorHandler(IgnoreLcmsMessage);
  SourceProfile from = FindSourceProfile(source);
  if (from.profile == nullptr) return from.warning;
  const cmsColorSpaceSignature space = cmsGetColorSpace(from.profile);
  std::string warning;
  if (space != cmsSigRgbData && space != cmsSigGrayData) {
    // A CMYK JPEG's inks are turned into RGB by the decoder already, without its profile.
    warning = space == cmsSigCmykData
                  ? "das CMYK-Farbprofil des Bildes wird nicht angewandt; die Farben sind "
                    "einfach umgerechnet"
                  : "das eingebettete Farbprofil beschreibt keine RGB- oder Graustufenfarben" +
                        std::string(AsSrgb);
    cmsCloseProfile(from.profile);
    return warning;
  }
  const bool grey = space == cmsSigGrayData;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Perceptual, as jpgicc and most viewers convert; for the matrix profiles of cameras it is
  // the colorimetric conversion.
  cmsHTRANSFORM transform =
      srgb == nullptr ? nullptr
                      : cmsCreateTransform(from.profile, grey ? TYPE_GRAY_8 : TYPE_RGB_8, srgb,
                                           TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (transform == nullptr) {
    warning = "Little CMS lehnt das eingebettete Farbprofil ab" + std::string(AsSrgb);
  } else {
    Conversion conversion;
    conversion.picture = &picture;
    conversion.transform = transform;
    conversion.grey = grey;
    RunOnThreads(PlanWorkThreads(static_cast<unsigned>(picture.height)),
                 [&] { ConvertRows(conversion); });
    cmsDeleteTransform(transform);
  }
  if (srgb != nullptr) cmsCloseProfile(srgb);
  cmsCloseProfile(from.profile);
  return warning;
}
