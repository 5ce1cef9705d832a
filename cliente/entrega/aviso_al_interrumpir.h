#pragma once

#include <QByteArray>
#include <QString>

// Says `texto` when the process is told to stop while one of these lives:
// SIGTERM, SIGINT and SIGHUP first write it as a line on standard error
// ("cartero: <texto>") and, when `registro` is set, send it to the system
// log as a warning of the mail facility, then end the process as the signal
// would have without it (the disposition in place before, which may be
// another handler such as BorradoAlInterrumpir's, is restored and the signal
// raised again). A signal that was being ignored stays ignored. Everything
// the handler sends is prepared beforehand; it calls only async-signal-safe
// functions.
//
// For the wait after the message's final dot, when the server may already
// have the message: the operator must know that sending it again may
// deliver it twice. At most one object may live at a time. Not copyable.
class AvisoAlInterrumpir {
 public:
  // `socketRegistro`: the system log's socket (tests give their own).
  AvisoAlInterrumpir(const QString& texto, bool registro,
                     const QByteArray& socketRegistro = "/dev/log");
  // Restores the previous dispositions.
  ~AvisoAlInterrumpir();
  AvisoAlInterrumpir(const AvisoAlInterrumpir&) = delete;
  AvisoAlInterrumpir& operator=(const AvisoAlInterrumpir&) = delete;
};
