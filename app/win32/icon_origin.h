#pragma once

// Where an icon of `iconExtent` pixels starts so that it is centred in
// `clientExtent` pixels: (client - icon + 1) / 2 in signed 32-bit arithmetic,
// truncated toward zero (-1 / 2 is 0).
constexpr int IconOrigin(int clientExtent, int iconExtent) { return (clientExtent - iconExtent + 1) / 2; }
