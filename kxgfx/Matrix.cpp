/*
 * Builds, combines, inverts and applies affine transforms held as six floats. The pre and post
 * methods all end in Concat, which takes the new operation on the right (points meet it first) or
 * on the left; the pivot forms pass it a matrix that already leaves the pivot in place. Products,
 * determinants and inverses are computed in double and rounded to float at the end, while points
 * are mapped in float.
 */
#include "kxgfx/Matrix.h"

#include <algorithm>
#include <cmath>

namespace kxgfx {

Matrix Matrix::MakeAll(float sx, float kx, float tx, float ky, float sy, float ty) {
    Matrix m;
    m.setAll(sx, kx, tx, ky, sy, ty);
    return m;
}

Matrix& Matrix::setAll(float sx, float kx, float tx, float ky, float sy, float ty) {
    sx_ = sx;
    kx_ = kx;
    tx_ = tx;
    ky_ = ky;
    sy_ = sy;
    ty_ = ty;
    return *this;
}

Matrix Matrix::Translate(float dx, float dy) {
    return MakeAll(1, 0, dx, 0, 1, dy);
}
Matrix Matrix::Scale(float sx, float sy) {
    return MakeAll(sx, 0, 0, 0, sy, 0);
}
Matrix Matrix::Skew(float kx, float ky) {
    return MakeAll(1, kx, 0, ky, 1, 0);
}

Matrix Matrix::RotateDeg(float degrees) {
    // Exact values at multiples of 90° keep quarter turns free of rounding noise.
    float s, c;
    float turn = std::fmod(degrees, 360.0f);
    // fmod keeps the sign of its input, so -90 stays -90 and becomes 270 here, which lets negative
    // quarter turns reach the exact cases below.
    if (turn < 0)
        turn += 360.0f;
    if (turn == 0) {
        s = 0, c = 1;
    } else if (turn == 90) {
        s = 1, c = 0;
    } else if (turn == 180) {
        s = 0, c = -1;
    } else if (turn == 270) {
        s = -1, c = 0;
    } else {
        double rad = double(DegreesToRadians(degrees));
        s = float(std::sin(rad));
        c = float(std::cos(rad));
    }
    return MakeAll(c, -s, 0, s, c, 0);
}

Matrix Matrix::RotateDeg(float degrees, Point p) {
    Matrix m = RotateDeg(degrees);
    // Conjugated by the translation to the pivot: T(p)·R·T(−p).
    m.tx_ = p.x - (m.sx_ * p.x + m.kx_ * p.y);
    // For 90° about (10, 0) this gives tx = 10 and ty = -10, so the pivot maps back to (10, 0).
    m.ty_ = p.y - (m.ky_ * p.x + m.sy_ * p.y);
    return m;
}

// The result is built in a separate matrix, so preConcat and postConcat can pass *this as an
// operand. Order matters: Translate(10, 0) · Scale(2, 2) takes x = 3 to 16, the reverse takes it
// to 26.
Matrix Matrix::Concat(const Matrix& a, const Matrix& b) {
    Matrix r;
    r.sx_ = float(double(a.sx_) * b.sx_ + double(a.kx_) * b.ky_);
    r.kx_ = float(double(a.sx_) * b.kx_ + double(a.kx_) * b.sy_);
    r.tx_ = float(double(a.sx_) * b.tx_ + double(a.kx_) * b.ty_ + a.tx_);
    r.ky_ = float(double(a.ky_) * b.sx_ + double(a.sy_) * b.ky_);
    r.sy_ = float(double(a.ky_) * b.kx_ + double(a.sy_) * b.sy_);
    r.ty_ = float(double(a.ky_) * b.tx_ + double(a.sy_) * b.ty_ + a.ty_);
    return r;
}

std::optional<Matrix> Matrix::RectToRect(const Rect& src, const Rect& dst, ScaleToFit fit) {
    // An empty src would mean dividing by a zero side. An empty dst is not refused; under Fill, a
    // zero width gives a zero x scale and so a singular matrix.
    if (src.isEmpty() || !src.isFinite() || !dst.isFinite())
        return std::nullopt;
    float sx = dst.width() / src.width();
    float sy = dst.height() / src.height();
    float tx = 0, ty = 0;
    if (fit != ScaleToFit::Fill) {
        // The smaller scale makes all of src fit, leaving slack on at most one axis. For 100x50
        // into 200x200, s = 2 and dy = 100, so ty is 0 for Start, 50 for Center and 100 for End.
        float s = std::min(sx, sy);
        float dx = dst.width() - src.width() * s;
        float dy = dst.height() - src.height() * s;
        if (fit == ScaleToFit::Center) {
            tx = dx * 0.5f, ty = dy * 0.5f;
        } else if (fit == ScaleToFit::End) {
            tx = dx, ty = dy;
        }
        sx = sy = s;
    }
    return MakeAll(sx, 0, dst.left - src.left * sx + tx, 0, sy, dst.top - src.top * sy + ty);
}

bool Matrix::setRectToRect(const Rect& src, const Rect& dst, ScaleToFit fit) {
    auto m = RectToRect(src, dst, fit);
    *this = m ? *m : Matrix();
    return m.has_value();
}

Matrix& Matrix::preConcat(const Matrix& m) {
    return *this = Concat(*this, m);
}
Matrix& Matrix::postConcat(const Matrix& m) {
    return *this = Concat(m, *this);
}
Matrix& Matrix::preTranslate(float dx, float dy) {
    return preConcat(Translate(dx, dy));
}
Matrix& Matrix::postTranslate(float dx, float dy) {
    return postConcat(Translate(dx, dy));
}
Matrix& Matrix::preScale(float sx, float sy) {
    return preConcat(Scale(sx, sy));
}
Matrix& Matrix::postScale(float sx, float sy) {
    return postConcat(Scale(sx, sy));
}

// The translation cancels the pivot's movement: scaling by 3 about x = 10 gives tx = -20, and 30 -
// 20 is 10 again.
static Matrix ScaleAbout(float sx, float sy, float px, float py) {
    return Matrix::MakeAll(sx, 0, px - sx * px, 0, sy, py - sy * py);
}

Matrix& Matrix::preScale(float sx, float sy, float px, float py) {
    return preConcat(ScaleAbout(sx, sy, px, py));
}
Matrix& Matrix::postScale(float sx, float sy, float px, float py) {
    return postConcat(ScaleAbout(sx, sy, px, py));
}
Matrix& Matrix::preRotate(float degrees) {
    return preConcat(RotateDeg(degrees));
}
Matrix& Matrix::preRotate(float degrees, float px, float py) {
    return preConcat(RotateDeg(degrees, {px, py}));
}
Matrix& Matrix::postRotate(float degrees) {
    return postConcat(RotateDeg(degrees));
}
Matrix& Matrix::postRotate(float degrees, float px, float py) {
    return postConcat(RotateDeg(degrees, {px, py}));
}
Matrix& Matrix::preSkew(float kx, float ky) {
    return preConcat(Skew(kx, ky));
}
Matrix& Matrix::postSkew(float kx, float ky) {
    return postConcat(Skew(kx, ky));
}

// The comparison is exact, so rounding residue from a chain of operations makes this false.
bool Matrix::isIdentity() const {
    return isTranslate() && tx_ == 0 && ty_ == 0;
}

// The second case covers quarter turns and relies on the exact zeros from RotateDeg. Zero scales
// are refused because they would flatten a rectangle to a line or point.
bool Matrix::rectStaysRect() const {
    return (kx_ == 0 && ky_ == 0 && sx_ != 0 && sy_ != 0) ||
           (sx_ == 0 && sy_ == 0 && kx_ != 0 && ky_ != 0);
}

bool Matrix::isFinite() const {
    return std::isfinite(sx_) && std::isfinite(kx_) && std::isfinite(tx_) && std::isfinite(ky_) &&
           std::isfinite(sy_) && std::isfinite(ty_);
}

// Each product of two floats is exact in double, so only the subtraction rounds.
double Matrix::determinant() const {
    return double(sx_) * sy_ - double(kx_) * ky_;
}

std::optional<Matrix> Matrix::invert() const {
    if (!isFinite())
        return std::nullopt;
    double det = determinant();
    // The limit is absolute: a uniform scale of 1e-10 (determinant 1e-20) still inverts, while
    // 1e-16 (1e-32) counts as singular.
    if (!std::isfinite(det) || std::fabs(det) < 1e-30)
        return std::nullopt;
    double inv = 1.0 / det;
    Matrix r;
    r.sx_ = float(sy_ * inv);
    r.kx_ = float(-kx_ * inv);
    r.ky_ = float(-ky_ * inv);
    r.sy_ = float(sx_ * inv);
    // The inverse translation is the old one sent through the inverted linear part and negated.
    // With scale 2 and tx = 10, it is -20 / 4 = -5, so 16 maps back to 8 - 5 = 3.
    r.tx_ = float((double(kx_) * ty_ - double(sy_) * tx_) * inv);
    r.ty_ = float((double(ky_) * tx_ - double(sx_) * ty_) * inv);
    // Dividing by a tiny determinant can push an entry beyond float range even when the input was
    // finite.
    if (!r.isFinite())
        return std::nullopt;
    return r;
}

Point Matrix::mapPoint(Point p) const {
    return {sx_ * p.x + kx_ * p.y + tx_, ky_ * p.x + sy_ * p.y + ty_};
}

// `dst` may be the same array as `src`, because mapPoint takes its point by value; mapRect relies
// on this.
void Matrix::mapPoints(Point dst[], const Point src[], int count) const {
    for (int i = 0; i < count; ++i)
        dst[i] = mapPoint(src[i]);
}

Point Matrix::mapVector(Point v) const {
    return {sx_ * v.x + kx_ * v.y, ky_ * v.x + sy_ * v.y};
}

// All four corners are needed, since under rotation or skew any of them can be the extreme one. A
// 90° turn takes (0, 0, 10, 20) to (-20, 0, 0, 10).
Rect Matrix::mapRect(const Rect& r) const {
    Point pts[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    mapPoints(pts, 4);
    return Rect::Bounds(pts, 4);
}

// The absolute value lets mirrored matrices, whose determinant is negative, give a positive scale.
// Scaling by 2 and 8 gives 4.
float Matrix::meanScale() const {
    return float(std::sqrt(std::fabs(determinant())));
}

// Compares as floats: 0 equals -0, and a matrix holding NaN does not equal even itself.
bool operator==(const Matrix& a, const Matrix& b) {
    return a.sx_ == b.sx_ && a.kx_ == b.kx_ && a.tx_ == b.tx_ && a.ky_ == b.ky_ && a.sy_ == b.sy_ &&
           a.ty_ == b.ty_;
}

}  // namespace kxgfx
