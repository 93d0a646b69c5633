#!/bin/sh
# A program that starts and never shows a window, for the test that the
# end-to-end scenarios end within their limits and say what they awaited.
exec sleep 600
