#pragma once
// The call request of the list pages (ZROutCallRequest): the number and,
// when known, the party's name and the dial type. The in-call controller
// answers it; while no in-call controller observes the request, the fallback
// placer hands it to the core's dial entry point.
#include <QString>

#include "ZROutCallRequest.h"

#include <optional>

void postOutCall(const void* sender, const QString& number, const QString& displayName = QString(),
                 std::optional<int> dialType = std::nullopt);

// Observes "OutCallNotification" and places the call through
// ZRPhoneBookSource::makeCall only when it is the request's sole observer.
void installFallbackCallPlacer();
