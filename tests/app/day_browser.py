#!/usr/bin/python3
"""The technician's browser steps of test_technician_day, against a running board.

  day_browser.py BASE_URL

Sets a password and logs in, finds station 2013's user greeting 1 on its page, uploads
12.wav (mu-law) as system greeting 12 of type 2 and finds it on the list (the browser and
its report: tests/support/board_browser.py).
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from board_browser import Session  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PASSWORD = "tech-day"


def steps(s):
    drv = s.drv
    s.set_password_and_log_in(PASSWORD)

    s.step = "station 2013's user greetings"
    s.page("ug_down.htm", "User greetings")
    s.click_and_wait(drv.find_element(By.ID, "uglist"))
    s.type_and_wait(s.present(By.NAME, "UGNUM"), "2013" + Keys.ENTER)
    s.present(By.NAME, "INDUG_LIST1")
    links = [e.text for e in drv.find_elements(By.TAG_NAME, "a")]
    assert links == ["2013_1.wav"], links

    s.step = "upload 12.wav as a system greeting"
    s.page("sg_ind_up.htm", "Upload one system greeting")
    wav, _ = s.mulaw_wav("12.wav")
    Select(drv.find_element(By.NAME, "VSFPT_UPLOAD")).select_by_value("42")
    drv.find_element(By.ID, "uploadfile").send_keys(wav)
    s.click_and_wait(drv.find_element(By.CSS_SELECTOR, "input[type=submit]"), "Upload done")

    s.step = "the uploaded greeting on the list"
    s.page("sg_down.htm", "System greetings")
    s.click_and_wait(drv.find_element(By.ID, "sglist"))
    assert s.present(By.CSS_SELECTOR, "a[href='2_12.wav']").text == "12.wav"


if __name__ == "__main__":
    sys.exit(Session(sys.argv[1], "nolb-day-").run(steps))
