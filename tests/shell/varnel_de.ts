<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_AT">
<context>
    <name>Stilmar</name>
    <message>
        <source>Projekty</source>
        <translation>Projekte</translation>
    </message>
</context>
</TS>
