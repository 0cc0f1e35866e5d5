#pragma once

#include <array>

namespace tervane {

/// A transform in Direct3D's layout: it multiplies row vectors, so the last row holds the translation. All the
/// functions below are left-handed.
struct Matrix {
    std::array<std::array<float, 4>, 4> rows{};

    bool operator==(const Matrix&) const = default;
};

struct Vector3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

/// The values are given row by row.
Matrix matrixFromValues(const std::array<float, 16>& values);

Matrix identityMatrix();

Matrix orthoOffCenterMatrix(float left, float right, float bottom, float top, float zNear, float zFar);

Matrix perspectiveOffCenterMatrix(float left, float right, float bottom, float top, float zNear, float zFar);

/// `fovY` is the vertical angle of view in radians, `aspect` the width divided by the height.
Matrix perspectiveFovMatrix(float fovY, float aspect, float zNear, float zFar);

Matrix lookAtMatrix(Vector3 eye, Vector3 at, Vector3 up);

} // namespace tervane
