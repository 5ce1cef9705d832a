#!/usr/bin/python3
"""A real SMTP server for cartero's tests: Debian's aiosmtpd on 127.0.0.1.

    servidor_smtp.py --modo plano|starttls|autenticacion|smtps --directorio DIR
                     [--certificados DIR] [--usuario U --clave C] [--puerto N]

Listens on a free loopback port (or on --puerto) and prints "PUERTO <n>" on its standard
output once it accepts connections. Each message received is stored as
DIR/NNNN.eml (the bytes of DATA, CRLF line ends, dots unstuffed) beside
DIR/NNNN.sobre, its envelope: "MAIL <sender>", one "RCPT <recipient>" per
recipient and, after AUTH, "USUARIO <login>". Both files exist before the
server says 250, so a client that saw its message accepted finds them.

starttls and autenticacion make a self-signed certificate for 127.0.0.1 in
the certificados directory (cert.pem, clave.pem) and require STARTTLS;
autenticacion also requires AUTH with the given user and password. smtps
speaks TLS from the first byte (implicit TLS) with that certificate.

Recipients whose local part is a keyword make the server misbehave:
  rechazar  550 to RCPT            lleno    452 to RCPT
  grande    552 after the data     temporal 451 after the data
  cortar    closes the connection in the middle of DATA
  lento     never answers RCPT
and a sender "prohibido@..." gets 553 to MAIL. The server offers SIZE with a
limit of 32 MiB and refuses a larger declared size with 552 to MAIL.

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

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


# Advertised as SIZE in EHLO; larger messages get 552.
LIMITE = 32 * 1024 * 1024


def local(direccion):
    return direccion.split("@", 1)[0].lower()


class Almacen:
    def __init__(self, directorio):
        self.directorio = directorio
        self.cuenta = 0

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


class Manejador:
    def __init__(self, almacen):
        self.almacen = almacen

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if local(address) == "prohibido":
            return "553 5.7.1 Sender address not allowed"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        clave = local(address)
        if clave == "rechazar":
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if clave == "lleno":
            return "452 4.2.2 <%s>: Mailbox full, try again later" % address
        if clave == "lento":
            await asyncio.sleep(3600)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        claves = {local(r) for r in envelope.rcpt_tos}
        if "grande" in claves:
            return "552 5.3.4 Message size exceeds fixed limit"
        if "temporal" in claves:
            return "451 4.3.0 Temporary local problem, try again later"
        usuario = None
        if session.authenticated and isinstance(session.auth_data, str):
            usuario = session.auth_data
        self.almacen.guardar(envelope, usuario)
        return "250 2.0.0 Message accepted"


class SmtpPrueba(SMTP):
    async def smtp_DATA(self, arg):
        if self.envelope.rcpt_tos and any(local(r) == "cortar" for r in self.envelope.rcpt_tos):
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readuntil(b"\r\n")
            self.transport.abort()
            return
        await super().smtp_DATA(arg)


def hacer_certificado(directorio):
    cert = os.path.join(directorio, "cert.pem")
    clave = os.path.join(directorio, "clave.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", clave, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(cert, clave)
    return contexto


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--modo", choices=["plano", "starttls", "autenticacion", "smtps"], required=True)
    p.add_argument("--directorio", required=True)
    p.add_argument("--certificados")
    p.add_argument("--usuario", default="ana")
    p.add_argument("--clave", default="")
    p.add_argument("--puerto", type=int, default=0)
    a = p.parse_args()

    contexto = None
    if a.modo != "plano":
        contexto = hacer_certificado(a.certificados or a.directorio)

    def autenticar(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login == a.usuario.encode()
                and auth_data.password == a.clave.encode()):
            return AuthResult(success=True, auth_data=a.usuario)
        return AuthResult(success=False, handled=False)

    bucle = asyncio.new_event_loop()
    asyncio.set_event_loop(bucle)
    manejador = Manejador(Almacen(a.directorio))

    def fabrica():
        opciones = dict(hostname="prueba.cartero", data_size_limit=LIMITE, loop=bucle)
        if contexto is not None and a.modo != "smtps":
            opciones.update(tls_context=contexto, require_starttls=True)
        if a.modo == "autenticacion":
            opciones.update(authenticator=autenticar, auth_required=True, auth_require_tls=True)
        return SmtpPrueba(manejador, **opciones)

    servidor = bucle.run_until_complete(bucle.create_server(
        fabrica, host="127.0.0.1", port=a.puerto, ssl=contexto if a.modo == "smtps" else None))

    def leer_entrada():
        try:
            datos = os.read(sys.stdin.fileno(), 4096)
        except OSError:
            datos = b""
        if not datos:
            bucle.stop()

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
