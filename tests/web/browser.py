#!/usr/bin/python3
"""What a technician does in a browser, against a running board: run by test_web_browser.

  browser.py BASE_URL SCREENSHOT CONTAINER

Each step prints its name when it fails, and the first that fails ends the run (the
browser and its report: tests/support/board_browser.py). The board's side (stored keys,
removed files, the events to the main control module, what the firmware container
CONTAINER installed) is checked by the test that runs this.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from board_browser import Session  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PASSWORD = "nolb-9"


def steps(s, shot, container):
    drv, wait = s.drv, s.wait
    submit = (By.CSS_SELECTOR, "input[type=submit]")

    s.step = "status page without a password"
    s.page("index.htm", "Board status")
    assert "NOLB" in drv.page_source or "PELT" in drv.page_source

    s.set_password_and_log_in(PASSWORD)

    s.step = "the addresses in use, and the address mode"
    s.page("network.htm", "Network")
    assert drv.find_element(By.ID, "IF0IPGATEWAY_A").text == "192.168.1.1"
    assert not drv.find_elements(By.NAME, "IF0IPGATEWAY")  # changed at the console, not here
    Select(drv.find_element(By.ID, "IF0DHCP")).select_by_value("DHCP")
    s.click_and_wait(drv.find_element(*submit), "Network")
    assert Select(drv.find_element(By.ID, "IF0DHCP")).first_selected_option.get_attribute("value") == "DHCP"

    s.step = "a DiffServ code point of six bits"
    s.page("qos.htm", "DiffServ")
    Select(drv.find_element(By.ID, "PHBCLASS_RTP")).select_by_value("PHB_AF")
    field = drv.find_element(By.ID, "PHBAF_RTP")
    field.clear()
    field.send_keys("1o1110")  # a letter o: the page refuses it before posting
    old = drv.find_element(By.TAG_NAME, "html")
    drv.find_element(*submit).click()
    wait.until(lambda d: "Voice AF value" in d.find_element(By.ID, "refused").text)
    assert not EC.staleness_of(old)(drv), "the page posted a value the board cannot use"
    field.clear()
    field.send_keys("101110")
    s.click_and_wait(drv.find_element(*submit), "DiffServ")
    assert drv.find_element(By.ID, "PHBAF_RTP").get_attribute("value") == "101110"
    assert drv.find_element(By.ID, "refused").text == ""

    s.step = "switch the link trace on"
    s.page("system.htm", "System")
    Select(drv.find_element(By.ID, "BTENABLE")).select_by_value("YES")
    s.click_and_wait(drv.find_element(*submit), "System")
    assert Select(drv.find_element(By.ID, "BTENABLE")).first_selected_option.get_attribute("value") == "YES"

    s.step = "fault log"
    s.page("log.htm", "Fault log")
    assert drv.find_element(By.ID, "count").text == "3"
    drv.find_element(By.ID, "view").click()
    wait.until(EC.presence_of_element_located((By.ID, "log")))
    wait.until(lambda d: "index(3)" in d.find_element(By.ID, "log").text)
    text = drv.find_element(By.ID, "log").text
    assert "index(1)" in text and "second" in text, text[:300]

    s.step = "fault log, last record only"
    drv.find_element(By.ID, "LAST_OPT").click()
    s.click_and_wait(drv.find_element(By.ID, "view"))
    text = drv.find_element(By.ID, "log").text
    assert "index(3)" in text and "third" in text and "index(1)" not in text, text[:300]
    assert drv.find_element(By.ID, "LAST_OPT").is_selected()

    s.step = "delete two system greetings"
    s.page("sg_down.htm", "System greetings")
    s.click_and_wait(drv.find_element(By.ID, "sglist"))
    for n in ("1", "2"):
        drv.find_element(By.CSS_SELECTOR, "input[name=SGLIST1][value='%s']" % n).click()
    old = drv.find_element(By.TAG_NAME, "html")
    drv.find_element(By.CSS_SELECTOR, "input[value=' Delete ']").click()
    wait.until(EC.alert_is_present())
    drv.switch_to.alert.accept()
    wait.until(EC.staleness_of(old))
    s.present(By.NAME, "SGLIST1")
    left = [e.get_attribute("value") for e in drv.find_elements(By.NAME, "SGLIST1")]
    assert left == ["3"], left

    s.step = "a station's user greetings"
    s.page("ug_down.htm", "User greetings")
    s.click_and_wait(drv.find_element(By.ID, "uglist"))
    s.type_and_wait(drv.find_element(By.NAME, "UGNUM"), "2013" + Keys.ENTER)
    s.present(By.NAME, "INDUG_LIST1")
    links = [e.text for e in drv.find_elements(By.TAG_NAME, "a")]
    assert links == ["2013_1.wav", "2013_3.wav"], links

    s.step = "upload one system greeting"
    s.page("sg_ind_up.htm", "Upload one system greeting")
    wav, voice = s.mulaw_wav("12.wav")
    Select(drv.find_element(By.NAME, "VSFPT_UPLOAD")).select_by_value("42")
    drv.find_element(By.ID, "uploadfile").send_keys(wav)
    s.click_and_wait(drv.find_element(*submit), "Upload done")

    s.step = "list and download the uploaded greeting"
    s.page("sg_down.htm", "System greetings")
    s.click_and_wait(drv.find_element(By.ID, "sglist"))
    assert s.present(By.CSS_SELECTOR, "a[href='2_12.wav']").text == "12.wav"
    got = drv.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch('2_12.wav').then(r => r.arrayBuffer()).then(b => {"
        "  const v = new Uint8Array(b);"
        "  done([v.length, String.fromCharCode(...v.slice(0, 4)), v[20], v[58], v[v.length - 1]]);"
        "}).catch(e => done(String(e)));")
    assert got == [58 + len(voice), "RIFF", 7, 0xFF, 0xFF], got

    s.step = "install a firmware container from the menu's page"
    s.page("index.htm", "Board status")
    s.click_and_wait(drv.find_element(By.LINK_TEXT, "Firmware"), "Install firmware")
    assert "50 KB a second" in drv.find_element(By.CLASS_NAME, "note").text
    drv.find_element(By.ID, "uploadfile").send_keys(container)
    s.click_and_wait(drv.find_element(By.ID, "install"), "Upload done")
    assert drv.current_url.endswith("/upsuccess.htm"), drv.current_url

    s.step = "screenshot of the status page"
    s.page("index.htm", "Board status")
    if not drv.save_screenshot(shot):
        raise RuntimeError("no screenshot")

    s.step = "log out"
    s.click_and_wait(drv.find_element(By.LINK_TEXT, "Logout"), "Log in")
    s.page("network.htm", "Log in")


if __name__ == "__main__":
    sys.exit(Session(sys.argv[1], "nolb-chromium-").run(lambda s: steps(s, sys.argv[2], sys.argv[3])))
