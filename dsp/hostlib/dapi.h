// The DSP host library's public interface.
#pragma once
