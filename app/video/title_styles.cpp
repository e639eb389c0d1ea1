// The noir, rush and arcade looks of the title overlay. Each step gets the
// number of kills reached so far and the frame's time in seconds, and draws
// over the canvas that frame() has just reset to the background shade.
#include <cmath>
#include <numbers>

#include "app/video/titles.h"

namespace orvane {

namespace {
// Draws three alternative title looks, each as a pure function of the kill count and the time, so
// no animation state is carried between frames. With no kill reached, a look shows the intro and
// player images; after that it shows the count and caption of the latest kill, timed from that
// kill's entry in the timeline's hits. Motion and fades come from smooth() and sines fed with
// elapsed seconds, and end up as positions and alphas for put and block. rush hands its large text
// to band, while the other two place theirs directly.
const colour red = overlayPalette[6];
const colour cream = overlayPalette[7];
const colour cyan = overlayPalette[8];
const colour purple = overlayPalette[9];
const colour offWhite = overlayPalette[11];
const colour panel = overlayPalette[0];
}  // namespace

// A letterboxed film look: everything centred, in cream, with thin rules.
void titles::noir(int passed, double time) {
  if (passed == 0) {
    // The second factor starts the fade-out at 1.19 s and completes it 0.5 s later, at 1.69 s.
    const double a = (0.35 + 0.65 * smooth(time / 0.36)) * (1 - smooth((time - 1.19) / 0.5));
    put(place, 540, 160, a);
    put(intro, 540, 288 + int(15 * (1 - smooth(time / 0.95))), a);
    // Half the rule's width, so it grows both ways from x = 540, up to 420 pixels. The added 0.1 s
    // gives it some width on the first frame.
    const int w = int(210 * smooth((time + 0.1) / 0.75));
    block(540 - w, 372, 2 * w, 2, cream, a);
    put(player, 540, 434, a * smooth(time / 0.45));
    return;
  }
  // The local t is the seconds since the latest kill and hides the member t, the timeline, hence
  // this->t. passed is at least 1 here, so the index is valid.
  const double t = time - this->t.hits[std::size_t(passed - 1)];
  const double hold = lastHit(passed - 1) ? 1.53 : 0.46;
  const int w = int(96 * smooth(t / 0.34));
  const int r = int(17 * smooth(t / 0.46));
  const double alpha = (1 - smooth((t - hold) / 0.42)) * smooth(t / 0.17);
  const rgbaImage* c = countOf(passed - 1);
  const int cw = c ? c->width() : 0;
  // The rules grow outwards from inner ends 24 pixels clear of the count. With cw = 100 they start
  // at 466 and 614 around a count spanning 490 to 590.
  block(516 - w - cw / 2, 799 - r, w, 2, cream, alpha);
  block(564 + cw / 2, 799 - r, w, 2, cream, alpha);
  if (c) put(*c, 540, 799 - r, alpha);
  if (const rgbaImage* s = captionOf(passed - 1)) put(*s, 540, 876 - r, alpha);
}

// A red slanted band that slides the big text in from the left; one slot a
// kill at the top right.
void titles::rush(int passed, double time) {
  // Slants are built from one-pixel rows, each four rows moving one pixel left: the top row starts
  // at 98, the bottom one at 89.
  for (int k = 0; k <= 35; ++k) block(89 + (36 - k) / 4, 167 + k, 16, 1, red, 1);
  put(place, place.width() / 2 + 130, 185, 1);

  const int H = int(t.hits.size());
  for (int j = 0; j < H; ++j) {
    // Slots are laid out from the right: with three kills they start from 840, 875 and 910, and
    // more kills extend the row leftwards.
    const int off = (H - j) * 35;
    for (int k = 0; k <= 41; ++k) block(945 - off + (42 - k) / 4, 164 + k, 24, 1, offWhite, 0.34);
    if (j < passed) {
      // The red slot is q rows taller at the kill, 25 at first and 5 after 0.1 s. The extra rows
      // go on top: the bottom stays at row 205 and the slant still lines up with the pale slot
      // beneath.
      const int q = int(25 * std::exp(-16 * (time - t.hits[std::size_t(j)])));
      for (int k = 0; k <= q + 41; ++k)
        block(945 - off + (q + 42 - k) / 4, 164 + k - q, 24, 1, red, 1);
    }
  }

  if (passed == 0) {
    // The small lead added to the time, here and for kills, means the band is already moving on
    // its first frame.
    band(intro, &player, 353, time + 0.055, 1.17);
  } else if (const rgbaImage* c = countOf(passed - 1)) {
    band(*c, captionOf(passed - 1), 785, time - t.hits[std::size_t(passed - 1)] + 0.045,
         lastHit(passed - 1) ? 1.36 : 0.47);
  }
}

void titles::band(const rgbaImage& big, const rgbaImage* small, int y, double t, double hold) {
  const double out = smooth((t - hold) / 0.15);
  if (out == 1) return;
  // The first term brings the band in from 190 pixels to the left; the second pulls it 320 pixels
  // back left as it fades.
  const int slide = int(190 * (1 - smooth(t / 0.13)) + 320 * out);
  const int W = big.width(), h = big.height();
  const int rows = h + 38;
  // Subtracting rows / 8 cancels the slant at the middle row, whose right end is then about W +
  // 112 - slide whatever the height.
  const int u = W - slide - rows / 8;
  const double alpha = 1 - out;
  for (int k = 0; k < rows; ++k) block(u + (rows - k) / 4 - 988, y + k - rows / 2, 1100, 1, red, alpha);
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < rows; ++k)
      block(u + 28 * s + (rows - k) / 4 + 128, y + k - rows / 2, 19 - 5 * s, 1, red, alpha);
  put(big, W / 2 - slide + 92, y, alpha);
  if (small) {
    // The caption ignores slide: it moves left from 184 to 94 while the band moves right, and only
    // fades when the band leaves.
    const int left = 94 + int(90 * (1 - smooth(t / 0.2)));
    put(*small, small->width() / 2 + left, y + rows / 2 + 42, alpha * smooth(t / 0.15));
  }
}

// Pixel art on a purple panel, with a bobbing count and two sparkles.
void titles::arcade(int passed, double time) {
  put(place, 540, 179, 1);

  const int H = int(t.hits.size());
  if (H > 0) {
    // Five kills get 110 pixels each and four are capped at 111, so the row never exceeds 550. The
    // H > 0 test also guards this division.
    const int pitch = std::min(550 / H, 111);
    const int g = H * pitch / 2;
    // Two overlapping purple blocks leave 6-pixel notches at the corners, and the panel block on
    // top turns them into a pixel-art frame.
    block(527 - g, 212, H * pitch + 26, 30, purple, 1);
    block(533 - g, 206, H * pitch + 14, 42, purple, 1);
    block(533 - g, 212, H * pitch + 14, 30, panel, 1);
    for (int j = 0; j < H; ++j) {
      const double since = time - t.hits[std::size_t(j)];
      // Unreached kills must be tested first: their since is negative and would otherwise count as
      // the 0.09 s flash.
      const colour c = j >= passed ? purple : since < 0.09 ? offWhite : cyan;
      block(543 - g + pitch * j, 218, pitch - 6, 18, c, 1);
    }
  }

  const rgbaImage* big;
  const rgbaImage* small;
  int y;
  double alpha;
  if (passed == 0) {
    big = &intro, small = &player, y = 383;
    alpha = 1 - smooth((time - 1.16) / 0.23);
  } else {
    const double t = time - this->t.hits[std::size_t(passed - 1)];
    big = countOf(passed - 1), small = captionOf(passed - 1);
    y = 850 - int(24 * t + 70 * smooth(t / 0.22));
    alpha = 1 - smooth((t - (lastHit(passed - 1) ? 1.36 : 0.56)) / 0.22);
  }
  if (alpha == 0 || !big) return;
  // Truncation to an integer makes the bob jump in steps of 5 pixels instead of gliding.
  y += 5 * int(2 * std::sin(7 * time));
  put(*big, 540, y, alpha);
  const int W = big->width();
  for (int d : {-1, 1}) {
    const int cx = d * (W / 2 + 56);
    // Half a turn of phase makes one sparkle grow while the other shrinks. q stays within -3 to 3,
    // so hh is at least 4.
    const int q = int(3 * std::sin(10 * time + std::numbers::pi * (d < 0 ? 0 : 1)));
    const int yy = y + 24 * d, hh = q + 7;
    block(cx - 3 * q + 519, yy - hh / 2, 6 * q + 42, hh, cyan, alpha);
    block(cx - hh / 2 + 540, yy - 3 * q - 21, hh, 6 * q + 42, cyan, alpha);
    block(cx - q + 533, yy - q - 7, 2 * q + 14, 2 * q + 14, offWhite, alpha);
  }
  // y moves to the lower edge of the big image, bob included, so the caption box below follows it.
  y += big->height() / 2;
  if (small) {
    const int sw = small->width();
    block(518 - sw / 2, y + 13, sw + 44, 50, panel, alpha * 0.94);
    block(518 - sw / 2, y + 63, sw + 44, 6, purple, alpha);
    put(*small, 540, y + 38, alpha);
  }
}

}  // namespace orvane
