#include "tvcore/windows/matrix.h"

#include <cmath>
#include <cstddef>

namespace tervane {

namespace {

float dot(Vector3 a, Vector3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector3 cross(Vector3 a, Vector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3 normalize(Vector3 v)
{
    const float length = std::sqrt(dot(v, v));
    return {v.x / length, v.y / length, v.z / length};
}

} // namespace

Matrix matrixFromValues(const std::array<float, 16>& values)
{
    Matrix matrix;
    for (std::size_t i = 0; i < values.size(); ++i)
        matrix.rows[i / 4][i % 4] = values[i];
    return matrix;
}

// clang-format off

Matrix identityMatrix()
{
    return matrixFromValues({1, 0, 0, 0,
                             0, 1, 0, 0,
                             0, 0, 1, 0,
                             0, 0, 0, 1});
}

Matrix orthoOffCenterMatrix(float left, float right, float bottom, float top, float zNear, float zFar)
{
    const float shiftX = (left + right) / (left - right);
    const float shiftY = (top + bottom) / (bottom - top);
    return matrixFromValues({2 / (right - left), 0,                  0,                      0,
                             0,                  2 / (top - bottom), 0,                      0,
                             0,                  0,                  1 / (zFar - zNear),     0,
                             shiftX,             shiftY,             zNear / (zNear - zFar), 1});
}

Matrix perspectiveOffCenterMatrix(float left, float right, float bottom, float top, float zNear, float zFar)
{
    const float shiftX = (left + right) / (left - right);
    const float shiftY = (top + bottom) / (bottom - top);
    return matrixFromValues({2 * zNear / (right - left), 0,                          0,                             0,
                             0,                          2 * zNear / (top - bottom), 0,                             0,
                             shiftX,                     shiftY,                     zFar / (zFar - zNear),         1,
                             0,                          0,                          zNear * zFar / (zNear - zFar), 0});
}

Matrix perspectiveFovMatrix(float fovY, float aspect, float zNear, float zFar)
{
    const float scale = 1 / std::tan(fovY * 0.5f);
    return matrixFromValues({scale / aspect, 0,     0,                              0,
                             0,              scale, 0,                              0,
                             0,              0,     zFar / (zFar - zNear),          1,
                             0,              0,     -zNear * zFar / (zFar - zNear), 0});
}

Matrix lookAtMatrix(Vector3 eye, Vector3 at, Vector3 up)
{
    const Vector3 z = normalize({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    const Vector3 x = normalize(cross(up, z));
    const Vector3 y = cross(z, x);
    return matrixFromValues({x.x,          y.x,          z.x,          0,
                             x.y,          y.y,          z.y,          0,
                             x.z,          y.z,          z.z,          0,
                             -dot(x, eye), -dot(y, eye), -dot(z, eye), 1});
}

// clang-format on

} // namespace tervane
