// The bundle's Turtle, written from the port table, the parameter table and the factory
// programs at build time (build-time tool and tests only; the plug-in does not link it).
#pragma once

#include <string>

std::string manifestTurtle();
std::string pluginTurtle();
std::string presetsTurtle();

// A number as Turtle reads it back to the same float: the shortest text that round-trips,
// always with a decimal point or an exponent (so it is a decimal or double literal).
std::string turtleNumber(float value);

// The preset URI of factory program 0..29.
std::string presetUri(int program);
