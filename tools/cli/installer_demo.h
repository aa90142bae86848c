// The roads of kelmar-installer-demo.
#pragma once

#include <QString>
#include <string>

// The Wi-Fi road: the first USB printer that can join a network is given
// `ssid` and `password` on the manual network page, found again on the
// network by its serial number and installed as a network queue. Prints what
// the user sees on the way; 0 when the queue was added.
int runWiFiRoad(const QString &shots, const std::string &ssid, const std::string &password, int seconds);
