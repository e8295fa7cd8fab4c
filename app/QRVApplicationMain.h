#pragma once

#include <functional>
#include <memory>

class QRVApplicationDelegate;

// The program entry of the application: makes the Qt application with the bundle's identity and
// string tables, makes the delegate, lets it finish launching, runs the event loop, and always
// leaves through the delegate's termination path, so that the will-terminate work is done
// however the event loop ended.
int QRVApplicationMain(int argc, char **argv, const std::function<std::unique_ptr<QRVApplicationDelegate>()> &makeDelegate);
