/* The C library's single-precision sine and cosine, which the SDK's shape functions call. */
#pragma once

float sinf(float x);
float cosf(float x);
