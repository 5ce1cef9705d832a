#!/ usr / bin / python3
"""Reads one message from standard input with Python's email package in strict
mode and prints, as JSON, what a reader shows: the subject, the mailboxes, the
note, the attachments, and every defect the parser found. A defect that the
strict policy turns into an exception is given as "error". With --lote, reads
a JSON list of base64 messages and prints a JSON list of such answers, so that
many messages cost one start of Python."""
import base64
import email
import email.policy
import json
import sys


def buzones(mensaje, nombre):
    cabecera = mensaje[nombre]
    if cabecera is None:
        return []
    return [[a.display_name, a.addr_spec] for a in cabecera.addresses]


def leer(datos):
    try:
        mensaje = email.message_from_bytes(datos, policy=email.policy.strict)
        defectos = []
        adjuntos = []
        nota = None
        for parte in mensaje.walk():
            defectos += [repr(d) for d in parte.defects]
            for nombre, valor in parte.items():
                defectos += [f"{nombre}: {d!r}" for d in valor.defects]
            if parte.is_multipart():
                continue
            if nota is None and not parte.is_attachment():
                nota = parte.get_content()
                continue
            adjuntos.append({
                "nombre": parte.get_filename(),
                "tipo": parte.get_content_type(),
                "juego": parte.get_param("charset") or "",
                "datos": base64.b64encode(parte.get_payload(decode=True)).decode("ascii"),
            })
        salida = {
            "error": "",
            "defectos": defectos,
            "asunto": str(mensaje["Subject"]),
            "de": buzones(mensaje, "From"),
            "para": buzones(mensaje, "To"),
            "copia": buzones(mensaje, "Cc"),
            "nota": nota or "",
            "adjuntos": adjuntos,
        }
    except Exception as e:  # the strict policy raises on the first defect
        salida = {"error": repr(e)}
    return salida


def main():
    if sys.argv[1:] == ["--lote"]:
        mensajes = json.load(sys.stdin)
        json.dump([leer(base64.b64decode(m)) for m in mensajes], sys.stdout)
    else:
        json.dump(leer(sys.stdin.buffer.read()), sys.stdout)


main()
