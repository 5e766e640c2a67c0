// The thermometer's text parser.
#pragma once

#include <string>
#include <vector>

namespace ulvar {

// Consumes complete lines (ended by CR) from the front of Buffer and takes the signed decimal value
// of each; Value gets the last one. True when at least one value was taken. Text after the last CR
// stays for the next call. DecimalSeparator is the locale's; "," and "." on the wire both work.
bool ParseReading(std::string& buffer, double& value, char decimalSeparator);
// The same, and Each (when given) gets every value taken, in order: a batch of lines that came in
// one go is as many readings.
bool ParseReading(std::string& buffer, double& value, char decimalSeparator, std::vector<double>* each);

// Makes the wire's decimal mark the locale's: with "," every "." becomes ",", with "." every ","
// becomes "."; any other separator leaves the text alone.
void NormaliseDecimalMark(std::string& text, char decimalSeparator);

}  // namespace ulvar
