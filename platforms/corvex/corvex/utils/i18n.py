"""Message translation. This engine ships no catalogues, so texts come back unchanged."""


def gettext(text):
    return text
