// The picture the tracker's infrared eye camera takes of the subject: both
// eyes side by side, the subject's left eye in the left half of the frame.
#pragma once

#include <cstdint>

#include "synthetic_subject.h"

namespace ocuvia_sim {

// Grey levels of the picture.
inline constexpr uint8_t kSkinLevel = 120;
inline constexpr uint8_t kIrisLevel = 80;
inline constexpr uint8_t kPupilLevel = 15;
inline constexpr uint8_t kGlintLevel = 250;
inline constexpr uint8_t kLidLevel = 50;

// Sizes in the eye's 640 x 480 camera pixels.
inline constexpr double kIrisToPupilRadius = 2.5;
inline constexpr double kGlintRadius = 4;
// A closed eye: the lid's line across the middle of the eye's image.
inline constexpr double kLidLeft = 100, kLidRight = 540, kLidY = 240, kLidThickness = 6;

// Where an eye's camera pixel lands in the frame: each eye's 640 x 480 image
// is fitted into its half of the frame, aspect kept, centred.
struct EyeToFrame {
    double scale, offsetX, offsetY;
    double x(double cameraX) const { return offsetX + cameraX * scale; }
    double y(double cameraY) const { return offsetY + cameraY * scale; }
};
// eye: 0 left, 1 right.
EyeToFrame eyeToFrame(int width, int height, int eye);

// Draws the whole frame (8-bit grey, rows stride bytes apart; bytes beyond
// width are left alone).
void drawEyePicture(uint8_t *gray, int width, int height, int stride, const SubjectState &subject);

}  // namespace ocuvia_sim
