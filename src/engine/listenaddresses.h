#pragma once
// Where the command server listens: the configuration key [USB]
// listenAddress, one or more addresses separated by commas as in
// [USB] trustedHosts ("127.0.0.1", "127.0.0.1, ::1", "192.168.10.5").
// Without the key, or with a blank value, the server listens on every
// address of the machine.
//
// An entry that is not an address is left out with an error sentence for the
// log. When the key lists entries but none of them is an address, the server
// listens nowhere rather than everywhere: the administrator meant to narrow
// it down.
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct ListenAddresses {
  // The list of a configuration value. Each malformed entry adds a sentence
  // beginning with "ERR: " to `errors`.
  static ListenAddresses fromConfig(const std::optional<QString>& value, QStringList* errors = nullptr);

  bool everyAddress = true;      // no list given: every address of the machine
  QList<QHostAddress> addresses; // otherwise these, each once, in list order
};
