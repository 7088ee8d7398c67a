#pragma once

// Affine 2D transform in float:
//   x' = sx·x + kx·y + tx
//   y' = ky·x + sy·y + ty
// "pre" operations apply before the matrix so far (M := M·op), "post" ones after it (M := op·M).
// Rotations are in degrees, positive clockwise on screen (y points down).

#include <optional>

#include "kxgfx/Types.h"

namespace kxgfx {

class Matrix {
public:
    enum class ScaleToFit {
        Fill,    // scale x and y independently so that src fills dst exactly
        Start,   // uniform scale, aligned to the left/top
        Center,  // uniform scale, centred
        End,     // uniform scale, aligned to the right/bottom
    };

    constexpr Matrix() = default;

    static Matrix MakeAll(float sx, float kx, float tx, float ky, float sy, float ty);
    static Matrix Translate(float dx, float dy);
    static Matrix Scale(float sx, float sy);
    static Matrix RotateDeg(float degrees);
    static Matrix RotateDeg(float degrees, Point pivot);
    static Matrix Skew(float kx, float ky);
    // Maps `src` onto `dst`; identity-free null result when src is empty (nothing can map).
    static std::optional<Matrix> RectToRect(const Rect& src, const Rect& dst,
                                            ScaleToFit fit = ScaleToFit::Fill);
    // a·b: points go through b first, then a.
    static Matrix Concat(const Matrix& a, const Matrix& b);

    float scaleX() const { return sx_; }
    float skewX() const { return kx_; }
    float transX() const { return tx_; }
    float skewY() const { return ky_; }
    float scaleY() const { return sy_; }
    float transY() const { return ty_; }

    Matrix& setAll(float sx, float kx, float tx, float ky, float sy, float ty);
    Matrix& reset() { return *this = Matrix(); }
    Matrix& setTranslate(float dx, float dy) { return *this = Translate(dx, dy); }
    Matrix& setScale(float sx, float sy) { return *this = Scale(sx, sy); }
    Matrix& setRotate(float degrees) { return *this = RotateDeg(degrees); }
    Matrix& setRotate(float degrees, float px, float py) {
        return *this = RotateDeg(degrees, {px, py});
    }
    // False (and identity) when src is empty.
    bool setRectToRect(const Rect& src, const Rect& dst, ScaleToFit fit = ScaleToFit::Fill);

    Matrix& preConcat(const Matrix& m);
    Matrix& postConcat(const Matrix& m);
    Matrix& preTranslate(float dx, float dy);
    Matrix& postTranslate(float dx, float dy);
    Matrix& preScale(float sx, float sy);
    Matrix& preScale(float sx, float sy, float px, float py);
    Matrix& postScale(float sx, float sy);
    Matrix& postScale(float sx, float sy, float px, float py);
    Matrix& preRotate(float degrees);
    Matrix& preRotate(float degrees, float px, float py);
    Matrix& postRotate(float degrees);
    Matrix& postRotate(float degrees, float px, float py);
    Matrix& preSkew(float kx, float ky);
    Matrix& postSkew(float kx, float ky);

    bool isIdentity() const;
    bool isTranslate() const { return sx_ == 1 && sy_ == 1 && kx_ == 0 && ky_ == 0; }
    // Only scale and translate (axis-aligned rectangles stay axis-aligned and unrotated).
    bool isScaleTranslate() const { return kx_ == 0 && ky_ == 0; }
    // Maps axis-aligned rectangles to axis-aligned rectangles (includes 90° turns).
    bool rectStaysRect() const;
    bool isFinite() const;
    double determinant() const;
    // Null when the matrix is singular or not finite.
    std::optional<Matrix> invert() const;

    Point mapPoint(Point p) const;
    Point mapXY(float x, float y) const { return mapPoint({x, y}); }
    void mapPoints(Point dst[], const Point src[], int count) const;
    void mapPoints(Point pts[], int count) const { mapPoints(pts, pts, count); }
    // Maps without the translation.
    Point mapVector(Point v) const;
    // Bounding box of the four mapped corners.
    Rect mapRect(const Rect& r) const;
    // Mean scale factor sqrt(|det|), used to scale lengths such as blur sigmas; 0 when singular.
    float meanScale() const;

    friend Matrix operator*(const Matrix& a, const Matrix& b) { return Concat(a, b); }
    friend bool operator==(const Matrix& a, const Matrix& b);

private:
    float sx_ = 1, kx_ = 0, tx_ = 0;
    float ky_ = 0, sy_ = 1, ty_ = 0;
};

}  // namespace kxgfx
