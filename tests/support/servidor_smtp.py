#!/usr/bin/python3
"""A real SMTP server for cartero's tests: Debian's aiosmtpd on 127.0.0.1.

    servidor_smtp.py --modo plano|starttls|autenticacion|oauth|smtps|basura|basura-sin-fin|
                            saludo-sin-fin
                     --directorio DIR [--certificados DIR] [--usuario U --clave C]
                     [--nombre-certificado NOMBRE] [--registro ARCHIVO] [--puerto N]
                     [--pipelining] [--limite BYTES] [--sin-ehlo]
                     [--rcpt-limite N [--rcpt-respuesta RESPUESTA]]
                     [--limits RCPTMAX MAILMAX] [--transacciones-por-conexion N]
                     [--fallar-transaccion K [--fallo RESPUESTA]]

Listens on a free loopback port (or on --puerto) and prints "PUERTO <n>" on its standard
output once it accepts connections. Each message received is stored as
DIR/NNNN.eml (the bytes of DATA, CRLF line ends, dots unstuffed) beside
DIR/NNNN.sobre, its envelope: "MAIL <sender>", one "RCPT <recipient>" per
recipient and, after AUTH, "USUARIO <login>". Both files exist before the
server says 250, so a client that saw its message accepted finds them.

starttls and autenticacion make a self-signed certificate for 127.0.0.1 in
the certificados directory (cert.pem, clave.pem) and require STARTTLS;
autenticacion also requires AUTH with the given user and password. oauth
requires AUTH too but, as hosted services that switched passwords off do,
offers LOGIN, PLAIN, XOAUTH2 and OAUTHBEARER, answers the first two with
"550 5.7.30" and takes the --clave value as the only valid bearer token; a
bad token gets the 334 challenge with a JSON status ("invalid_token"), then
535. smtps speaks TLS from the first byte (implicit TLS) with that
certificate. basura is not an SMTP server: it greets with an SSH banner;
basura-sin-fin sends that banner without a line end and says no more;
saludo-sin-fin sends "220 " and 600 more bytes that never end their line.
--pipelining offers PIPELINING (RFC 2920); --limite sets the SIZE limit;
--sin-ehlo answers EHLO with 502, as an old server that takes only HELO.
--nombre-certificado names the certificate for another host, so that a
client that trusts it still finds that it does not match 127.0.0.1.

Recipient and transaction limits: --rcpt-limite N answers every RCPT after
the Nth of a transaction with --rcpt-respuesta (default "452 4.5.3 Too many
recipients"). --limits R M offers "LIMITS RCPTMAX=R MAILMAX=M" (RFC 9422; 0
leaves that one out) and keeps to it: RCPT past R gets 452 4.5.3, a MAIL
past M on one connection gets 421 and the connection is closed.
--transacciones-por-conexion N does the same after N transactions without
saying so. --fallar-transaccion K answers the Kth MAIL the server gets (over
all connections) with --fallo (default "451 4.3.0 Try again later").

--registro names a file that gets one line per event: "CONEXION" when a
client connects (before the greeting), "EHLO <name>", "HELO <name>",
"MAIL", "RSET", "QUIT" and "AUTH <mechanism>" when those commands arrive
(before their replies). With --pipelining, "MAIL" is followed by the verbs
of the commands that had already arrived behind it: "MAIL + RCPT RCPT DATA".
A line "cerrar" on standard input closes every open connection with a 421,
as a server's idle timeout does, then prints "cerradas".

A message to a recipient "retener@..." is held at its final dot: the server
stores it, prints "retenido" and gives its 250 only once a line "soltar"
arrives on standard input, so that a test can act (send a signal) while the
client waits for that reply. A line "esperar N" prints "recibidos" once N
messages have been stored (at once when they already have).

Recipients whose local part is a keyword make the server misbehave:
  rechazar  550 to RCPT            lleno    452 to RCPT
  grande    552 after the data     temporal 451 after the data
  cortar    closes the connection in the middle of DATA
  lento     never answers RCPT
  goteo     answers RCPT one byte every 200 ms (a 60-byte reply)
  interminable answers RCPT with "250-" lines that never end
  tardio    answers the final dot after 1.5 seconds, as a content filter may
  hostil    451 to RCPT whose text holds terminal escapes (colour, window
            title, BEL), as a hostile server may send them
and a sender "prohibido@..." gets 553 to MAIL. The server offers SIZE with a
limit of 32 MiB (or --limite) and refuses a larger declared size with 552 to
MAIL.

Ends when its standard input reaches end of file (the test process is gone)
or on SIGTERM, so it never outlives the test that started it.
"""

import argparse
import asyncio
import os
import signal
import ssl
import subprocess
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword
import base64
import json


# Advertised as SIZE in EHLO; larger messages get 552.
LIMITE = 32 * 1024 * 1024


def local(direccion):
    return direccion.split("@", 1)[0].lower()


class Almacen:
    def __init__(self, directorio):
        self.directorio = directorio
        self.cuenta = 0
        self.esperados = []  # counts someone waits for (see "esperar")

    def avisar(self):
        for n in [n for n in self.esperados if self.cuenta >= n]:
            self.esperados.remove(n)
            sys.stdout.write("recibidos\n")
            sys.stdout.flush()

    def guardar(self, envelope, usuario):
        self.cuenta += 1
        base = os.path.join(self.directorio, "%04d" % self.cuenta)
        with open(base + ".eml.parcial", "wb") as f:
            f.write(envelope.original_content or b"")
        lineas = ["MAIL " + (envelope.mail_from or "")]
        lineas += ["RCPT " + r for r in envelope.rcpt_tos]
        if usuario:
            lineas.append("USUARIO " + usuario)
        with open(base + ".sobre", "w", encoding="utf-8") as f:
            f.write("\n".join(lineas) + "\n")
        os.rename(base + ".eml.parcial", base + ".eml")
        self.avisar()


class Manejador:
    def __init__(self, almacen):
        self.almacen = almacen
        self.soltar = None  # set by main: the event "soltar" sets

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if local(address) == "prohibido":
            return "553 5.7.1 Sender address not allowed"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if server.limites.rcpt and len(envelope.rcpt_tos) >= server.limites.rcpt:
            return server.limites.rcpt_respuesta
        clave = local(address)
        if clave == "rechazar":
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if clave == "lleno":
            return "452 4.2.2 <%s>: Mailbox full, try again later" % address
        if clave == "hostil":
            return "451 4.3.0 \x1b[31mrojo\x1b]0;titulo\x07 luego"
        if clave == "lento":
            await asyncio.sleep(3600)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if server.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        if server.limites.anunciados:
            responses.insert(len(responses) - 1, "250-LIMITS " + server.limites.anunciados)
        return responses

    async def handle_DATA(self, server, session, envelope):
        claves = {local(r) for r in envelope.rcpt_tos}
        if "tardio" in claves:
            await asyncio.sleep(1.5)
        if "grande" in claves:
            return "552 5.3.4 Message size exceeds fixed limit"
        if "temporal" in claves:
            return "451 4.3.0 Temporary local problem, try again later"
        usuario = None
        if session.authenticated and isinstance(session.auth_data, str):
            usuario = session.auth_data
        self.almacen.guardar(envelope, usuario)
        if "retener" in claves:
            sys.stdout.write("retenido\n")
            sys.stdout.flush()
            await self.soltar.wait()
            self.soltar.clear()
        return "250 2.0.0 Message accepted"


class Registro:
    """The event log (see --registro) and the open connections."""

    def __init__(self, ruta):
        self.ruta = ruta
        self.abiertas = set()

    def anotar(self, linea):
        if self.ruta:
            with open(self.ruta, "a", encoding="utf-8") as f:
                f.write(linea + "\n")


class Limites:
    """The recipient and transaction limits (see --rcpt-limite, --limits)."""

    def __init__(self, a):
        self.rcpt = a.rcpt_limite
        self.rcpt_respuesta = a.rcpt_respuesta
        self.mail = a.transacciones_por_conexion
        self.anunciados = ""
        if a.limits:
            rcptmax, mailmax = a.limits
            partes = []
            if rcptmax:
                partes.append("RCPTMAX=%d" % rcptmax)
                self.rcpt, self.rcpt_respuesta = rcptmax, "452 4.5.3 Too many recipients"
            if mailmax:
                partes.append("MAILMAX=%d" % mailmax)
                self.mail = mailmax
            self.anunciados = " ".join(partes)
        self.fallar = a.fallar_transaccion
        self.fallo = a.fallo
        self.transacciones = 0  # MAIL commands over all connections


class SmtpPrueba(SMTP):
    def __init__(self, manejador, registro, token, usuario, pipelining, sin_ehlo, limites,
                 **opciones):
        super().__init__(manejador, **opciones)
        self.limites = limites
        self.transacciones = 0  # MAIL commands on this connection
        self.pipelining = pipelining
        self.sin_ehlo = sin_ehlo
        self.registro = registro
        self.token = token
        self.usuario = usuario

    def connection_made(self, transport):
        if self.transport is None:
            self.registro.anotar("CONEXION")
            self.registro.abiertas.add(self)
        super().connection_made(transport)

    def connection_lost(self, error):
        self.registro.abiertas.discard(self)
        super().connection_lost(error)

    async def smtp_EHLO(self, hostname):
        self.registro.anotar("EHLO " + (hostname or ""))
        if self.sin_ehlo:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        self.registro.anotar("HELO " + (hostname or ""))
        await super().smtp_HELO(hostname)

    async def smtp_MAIL(self, arg):
        linea = "MAIL"
        if self.pipelining:
            detras = [orden.split(b" ")[0].decode("ascii", "replace").upper()
                      for orden in bytes(self._reader._buffer).split(b"\r\n") if orden]
            if detras:
                linea += " + " + " ".join(detras)
        self.registro.anotar(linea)
        self.transacciones += 1
        self.limites.transacciones += 1
        if self.limites.mail and self.transacciones > self.limites.mail:
            await self.push("421 4.7.0 prueba.cartero Too many transactions, closing")
            self.transport.close()
            return
        if self.limites.transacciones == self.limites.fallar:
            await self.push(self.limites.fallo)
            return
        await super().smtp_MAIL(arg)

    async def smtp_RSET(self, arg):
        self.registro.anotar("RSET")
        await super().smtp_RSET(arg)

    async def smtp_QUIT(self, arg):
        self.registro.anotar("QUIT")
        await super().smtp_QUIT(arg)

    async def smtp_AUTH(self, arg):
        self.registro.anotar("AUTH " + (arg or "").split(" ")[0].upper())
        await super().smtp_AUTH(arg)

    async def smtp_RCPT(self, arg):
        destino = local(arg.split(":", 1)[-1].strip(" <>")) if arg else ""
        if destino == "goteo":
            for byte in b"250 2.1.5 OK, but this reply arrives one byte at a time\r\n":
                self._writer.write(bytes([byte]))
                await self._writer.drain()
                await asyncio.sleep(0.2)
            return
        if destino == "interminable":
            while self.transport is not None and not self.transport.is_closing():
                self._writer.write(b"250-and there is more to say about this recipient\r\n" * 64)
                await self._writer.drain()
            return
        await super().smtp_RCPT(arg)

    async def cerrar_por_inactividad(self):
        if self.transport is not None and not self.transport.is_closing():
            self._writer.write(b"421 4.4.2 prueba.cartero Error: timeout exceeded\r\n")
            self.transport.close()

    # The bearer-token mechanisms, as a hosted service answers them: on a bad
    # token, a 334 challenge with the JSON status, then 535 once the client
    # answers it.
    async def _portador(self, args, mecanismo, usuario, token):
        if usuario == self.usuario and token == self.token:
            return AuthResult(success=True, auth_data=usuario)
        estado = json.dumps({"status": "invalid_token", "schemes": "bearer",
                             "scope": "https://mail.example/.default"})
        if await self.challenge_auth(estado) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.3 Authentication unsuccessful")

    async def auth_XOAUTH2(self, _, args):
        datos = await self._respuesta_inicial(args)
        if datos is None:
            return AuthResult(success=False, handled=True)
        campos = dict(c.split("=", 1) for c in datos.decode().split("\x01") if "=" in c)
        token = campos.get("auth", "").removeprefix("Bearer ")
        return await self._portador(args, "XOAUTH2", campos.get("user", ""), token)

    async def auth_OAUTHBEARER(self, _, args):
        datos = await self._respuesta_inicial(args)
        if datos is None:
            return AuthResult(success=False, handled=True)
        cabecera, _, resto = datos.decode().partition("\x01")
        usuario = ""
        for campo in cabecera.split(","):
            if campo.startswith("a="):
                usuario = campo[2:]
        campos = dict(c.split("=", 1) for c in resto.split("\x01") if "=" in c)
        token = campos.get("auth", "").removeprefix("Bearer ")
        return await self._portador(args, "OAUTHBEARER", usuario, token)

    async def _respuesta_inicial(self, args):
        if len(args) < 2:
            datos = await self.challenge_auth("")
            return None if datos is MISSING else datos
        try:
            return base64.b64decode(args[1], validate=True)
        except ValueError:
            await self.push("501 5.5.2 Can't decode base64")
            return None

    async def smtp_DATA(self, arg):
        if self.envelope.rcpt_tos and any(local(r) == "cortar" for r in self.envelope.rcpt_tos):
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readuntil(b"\r\n")
            self.transport.abort()
            return
        await super().smtp_DATA(arg)


class Basura(asyncio.Protocol):
    """A peer on the SMTP port that is not an SMTP server."""

    def __init__(self, saludo):
        self.saludo = saludo

    def connection_made(self, transport):
        transport.write(self.saludo)


SALUDOS_AJENOS = {
    "basura": b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
    "basura-sin-fin": b"SSH-2.0-OpenSSH_9.2p1",
    "saludo-sin-fin": b"220 " + b"x" * 600,
}


def hacer_certificado(directorio, nombre, sin_san=False):
    cert = os.path.join(directorio, "cert.pem")
    clave = os.path.join(directorio, "clave.pem")
    nombres = "DNS:" + nombre if nombre else "IP:127.0.0.1,DNS:localhost"
    # Without subjectAltName the name is only in the CN, which clients must
    # not match (RFC 6125).
    extension = [] if sin_san else ["-addext", "subjectAltName=" + nombres]
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", clave, "-out", cert, "-days", "2", "-subj",
         "/CN=" + (nombre or "127.0.0.1")] + extension,
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(cert, clave)
    return contexto


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--modo", required=True,
                   choices=["plano", "starttls", "autenticacion", "oauth", "smtps"] +
                   list(SALUDOS_AJENOS))
    p.add_argument("--directorio", required=True)
    p.add_argument("--certificados")
    p.add_argument("--usuario", default="ana")
    p.add_argument("--clave", default="")
    p.add_argument("--nombre-certificado", default="")
    p.add_argument("--registro", default="")
    p.add_argument("--puerto", type=int, default=0)
    p.add_argument("--pipelining", action="store_true")
    p.add_argument("--limite", type=int, default=LIMITE)
    p.add_argument("--sin-ehlo", action="store_true")
    p.add_argument("--rcpt-limite", type=int, default=0)
    p.add_argument("--rcpt-respuesta", default="452 4.5.3 Too many recipients")
    p.add_argument("--limits", type=int, nargs=2, metavar=("RCPTMAX", "MAILMAX"))
    p.add_argument("--transacciones-por-conexion", type=int, default=0)
    p.add_argument("--fallar-transaccion", type=int, default=0)
    p.add_argument("--fallo", default="451 4.3.0 Try again later")
    p.add_argument("--sin-san", action="store_true")
    a = p.parse_args()
    limites = Limites(a)

    contexto = None
    if a.modo != "plano" and a.modo not in SALUDOS_AJENOS:
        contexto = hacer_certificado(a.certificados or a.directorio, a.nombre_certificado,
                                     a.sin_san)

    def autenticar(server, session, envelope, mechanism, auth_data):
        if a.modo == "oauth":
            return AuthResult(success=False, handled=False,
                              message="550 5.7.30 Basic authentication is not supported for "
                                      "Client Submission")
        if (isinstance(auth_data, LoginPassword) and auth_data.login == a.usuario.encode()
                and auth_data.password == a.clave.encode()):
            return AuthResult(success=True, auth_data=a.usuario)
        return AuthResult(success=False, handled=False)

    bucle = asyncio.new_event_loop()
    asyncio.set_event_loop(bucle)
    manejador = Manejador(Almacen(a.directorio))
    manejador.soltar = asyncio.Event()
    registro = Registro(a.registro)

    def fabrica():
        if a.modo in SALUDOS_AJENOS:
            return Basura(SALUDOS_AJENOS[a.modo])
        opciones = dict(hostname="prueba.cartero", data_size_limit=a.limite, loop=bucle)
        if contexto is not None and a.modo != "smtps":
            opciones.update(tls_context=contexto, require_starttls=True)
        if a.modo in ("autenticacion", "oauth"):
            opciones.update(authenticator=autenticar, auth_required=True, auth_require_tls=True)
        if a.modo == "autenticacion":
            opciones.update(auth_exclude_mechanism=["XOAUTH2", "OAUTHBEARER"])
        elif a.modo != "oauth":
            # Without sign-on the server offers no mechanism at all.
            opciones.update(auth_exclude_mechanism=["LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER"])
        return SmtpPrueba(manejador, registro, a.clave, a.usuario, a.pipelining, a.sin_ehlo,
                          limites, **opciones)

    servidor = bucle.run_until_complete(bucle.create_server(
        fabrica, host="127.0.0.1", port=a.puerto, ssl=contexto if a.modo == "smtps" else None))

    def leer_entrada():
        try:
            datos = os.read(sys.stdin.fileno(), 4096)
        except OSError:
            datos = b""
        if not datos:
            bucle.stop()
            return
        # Orders written one right after another may arrive in one read.
        for orden in datos.split(b"\n"):
            if orden == b"cerrar":
                bucle.create_task(cerrar_todas())
            elif orden == b"soltar":
                manejador.soltar.set()
            elif orden.startswith(b"esperar "):
                manejador.almacen.esperados.append(int(orden.split()[1]))
                manejador.almacen.avisar()

    async def cerrar_todas():
        for conexion in list(registro.abiertas):
            await conexion.cerrar_por_inactividad()
        sys.stdout.write("cerradas\n")
        sys.stdout.flush()

    bucle.add_reader(sys.stdin.fileno(), leer_entrada)
    bucle.add_signal_handler(signal.SIGTERM, bucle.stop)
    sys.stdout.write("PUERTO %d\n" % servidor.sockets[0].getsockname()[1])
    sys.stdout.flush()
    try:
        bucle.run_forever()
    finally:
        servidor.close()


if __name__ == "__main__":
    main()
