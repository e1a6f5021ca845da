// Communication and objects: vetos, channels, connections, classes and objects.
#pragma once
